#pragma once
// Handing a touching car to a ragdoll's physics. Cars meeting peds come with their own work;
// until then no slot holds a car, and a car that is asked for is not kept.
struct PedSlot;

// Refreshes the car the slot's ragdoll touches; false when the contact ends. None is kept yet.
bool carContact(PedSlot& slot);
