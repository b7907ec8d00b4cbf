// The ragdoll's private physics world: building it from a pose, the obstacles placed in
// it each frame, and taking it all down again.
//
// Ownership: the Ragdoll owns every object it creates here through the raw pointers of
// its fields, but for the collision configuration with its pools, which all ragdolls share.
// Creation order is configuration, dispatcher, broadphase, solver, world (once, at the first
// reaction), then for each reaction ground, blockers, bodies, joints (ped
// capsules on first use); release undoes a reaction's objects with every constraint gone
// before any body it touches.
//
// The world itself, with its pools and the library's working arrays, is kept from one
// reaction to the next: building it costs milliseconds and megabytes on the game's thread,
// and a world that keeps its arrays does not grow them again in the next reaction's frames.
// Kept, it is reset to exactly the state of a new one, so that a reaction runs the same in
// either: its clock, the contacts it predicted for the next sub-step and the broadphase's
// counters (they steer its tree and the order in which it finds pairs, and
// so the order the solver meets them in). releaseWorld frees it.
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <LinearMath/btQuickprof.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "ragdoll/bt_convert.h"
#include "ragdoll/physics_memory.h"
#include "ragdoll/ragdoll.h"

namespace vok {

namespace {

// Before every other constructor of the module, so that no block of the library comes from
// anywhere but the pool.
__attribute__((constructor(101))) void usePhysicsPool() { installPhysicsMemory(); }

constexpr float kGravity = 9.81f;  // m/s2
constexpr int kManifoldPool = 4096;
constexpr int kAlgorithmPool = 4096;
constexpr int kSolverIterations = 24;

// Collision groups: ragdoll bodies meet each other and the obstacles; obstacles meet only
// ragdoll bodies.
constexpr int kGroupObstacle = 1;
constexpr int kGroupBody = 2;
constexpr int kMaskObstacle = kGroupBody;
constexpr int kMaskBody = kGroupObstacle | kGroupBody;

constexpr float kBodyFriction = 0.8f;           // no unit, friction coefficient
constexpr float kCalfFriction = 1.1f;           // no unit, friction coefficient
constexpr float kBodyRollingFriction = 0.06f;   // no unit, rolling friction coefficient
constexpr float kBodySpinningFriction = 0.04f;  // no unit, spinning friction coefficient
constexpr float kBodyLinearDamping = 0.02f;     // no unit, share of the speed lost a second
constexpr float kBodyAngularDamping = 0.25f;    // no unit, share of the spin lost a second
constexpr float kCcdMotionThreshold = 0.05f;    // m
constexpr float kCcdSweptRadiusFactor = 0.8f;   // no unit, a share of the body's radius
constexpr float kMinCapsuleHeight = 0.02f;      // m
constexpr float kHeadLength = 0.22f;            // m

constexpr float kGroundHalfXY = 60.f;   // m
constexpr float kGroundHalfZ = 1.f;     // m
constexpr float kGroundFriction = 1.f;  // no unit, friction coefficient

constexpr float kBigBlockerHalfXY = 0.8f;     // m
constexpr float kSmallBlockerHalfXY = 0.28f;  // m
constexpr float kBlockerHalfZ = 0.5f;         // m
constexpr float kBlockerFriction = 0.8f;      // no unit, friction coefficient

constexpr float kPedCapsuleRadius = 0.21f;   // m
constexpr float kPedCapsuleHeight = 1.2f;    // m
constexpr float kPedCapsuleFriction = 0.5f;  // no unit, friction coefficient
// A capsule moved further than this in one go was switched, parked or handed to another
// ped: it must not be given the velocity of the jump.
constexpr float kPedCapsuleJump = 0.5f;  // m

// Obstacles out of use wait far below the scene.
const btVector3 kParked(0.f, 0.f, -5000.f);

constexpr float kStandHeightMin = 0.75f;  // m
constexpr float kStandHeightMax = 1.1f;   // m

V3 unitOr(V3 v, V3 fallback) {
  float len = vecLength(v);
  return len >= kMathDirEps ? v * (1.f / len) : fallback;
}

// Rotation taking +Z onto the unit vector n; a vertical n gives the identity, or a half
// turn when asked for it.
btQuaternion arcFromZ(V3 n, bool halfTurnWhenDown) {
  btVector3 axis(-n.y, n.x, 0.f);  // (0, 0, 1) x n
  if (axis.length2() < 1e-6f) {
    if (halfTurnWhenDown && n.z <= 0.f) return btQuaternion(btVector3(1.f, 0.f, 0.f), SIMD_PI);
    return btQuaternion::getIdentity();
  }
  float c = std::max(-1.f, std::min(1.f, n.z));
  return btQuaternion(axis.normalized(), std::acos(c));
}

btRigidBody* makeStatic(btDiscreteDynamicsWorld* world, btCollisionShape* shape, btDefaultMotionState* motion,
                        float friction) {
  btRigidBody::btRigidBodyConstructionInfo info(0.f, motion, shape, btVector3(0.f, 0.f, 0.f));
  info.m_friction = friction;
  info.m_rollingFriction = 0.f;
  info.m_spinningFriction = 0.f;
  info.m_restitution = 0.f;
  info.m_linearDamping = 0.f;
  info.m_angularDamping = 0.f;
  btRigidBody* body = new btRigidBody(info);
  world->addRigidBody(body, kGroupObstacle, kMaskObstacle);
  return body;
}

template <class T>
void deleteAndNull(T*& p) {
  delete p;
  p = nullptr;
}

// Room the library's working arrays get when the world is made, a few times what a reaction
// with a car and every obstacle in use was seen to need, so that they do not grow in its frames.
constexpr int kRoomObjects = 64;      // bodies, ground, blockers, ped capsules, the car
constexpr int kRoomConstraints = 32;  // joints, a hand plant, two grips on a car
constexpr int kRoomManifolds = 256;
constexpr int kRoomContacts = 128;

class KeptDispatcher : public btCollisionDispatcher {
 public:
  explicit KeptDispatcher(btCollisionConfiguration* config) : btCollisionDispatcher(config) {
    m_manifoldsPtr.reserve(kRoomManifolds);
  }
};

class KeptSolver : public btSequentialImpulseConstraintSolver {
 public:
  KeptSolver() {
    m_tmpSolverBodyPool.reserve(kRoomObjects);
    m_tmpSolverContactConstraintPool.reserve(kRoomContacts);
    m_tmpSolverContactFrictionConstraintPool.reserve(kRoomContacts);
    m_tmpSolverContactRollingFrictionConstraintPool.reserve(2 * kRoomContacts);
    m_tmpSolverNonContactConstraintPool.reserve(4 * kRoomConstraints);
    m_orderTmpConstraintPool.reserve(kRoomContacts);
    m_orderFrictionConstraintPool.reserve(kRoomContacts);
    m_orderNonContactConstraintPool.reserve(4 * kRoomConstraints);
    m_tmpConstraintSizesPool.reserve(kRoomConstraints);
  }
};

// The world with the reset it needs between reactions.
class KeptWorld : public btDiscreteDynamicsWorld {
 public:
  KeptWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
            btCollisionConfiguration* config)
      : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config) {
    m_collisionObjects.reserve(kRoomObjects);
    m_nonStaticRigidBodies.reserve(kRoomObjects);
    m_constraints.reserve(kRoomConstraints);
    m_sortedConstraints.reserve(kRoomConstraints);
    m_predictiveManifolds.reserve(kRoomObjects);
    getSimulationIslandManager()->getUnionFind().allocate(kRoomObjects);
  }

  // With every object removed: the sub-step clock and the contacts predicted for the next
  // sub-step, as a new world has them.
  void resetClock() {
    releasePredicted();
    m_localTime = 0.f;
    m_fixedTimeStep = 0.f;
  }

  // As the library's own, but the list of predicted contacts keeps its room from one sub-step
  // to the next instead of being freed and grown again in every sub-step of a fast body.
  void createPredictiveContacts(btScalar timeStep) override {
    BT_PROFILE("createPredictiveContacts");
    releasePredicted();
    if (m_nonStaticRigidBodies.size() > 0)
      createPredictiveContactsInternal(&m_nonStaticRigidBodies[0], m_nonStaticRigidBodies.size(), timeStep);
  }

 private:
  void releasePredicted() {
    BT_PROFILE("release predictive contact manifolds");
    for (int i = 0; i < m_predictiveManifolds.size(); ++i)
      m_dispatcher1->releaseManifold(m_predictiveManifolds[i]);
    m_predictiveManifolds.resize(0);
  }
};

// With every proxy removed: the counters of a new broadphase. Its trees' spare node and
// stacks, and its pair cache's tables, keep their room.
void resetBroadphase(btDbvtBroadphase& bp) {
  bp.m_deferedcollide = false;
  bp.m_needcleanup = true;
  bp.m_prediction = 0;
  bp.m_stageCurrent = 0;
  bp.m_fixedleft = 0;
  bp.m_fupdates = 1;
  bp.m_dupdates = 0;
  bp.m_cupdates = 10;
  bp.m_newpairs = 1;
  bp.m_updates_call = 0;
  bp.m_updates_done = 0;
  bp.m_updates_ratio = 0;
  bp.m_gid = 0;
  bp.m_pid = 0;
  bp.m_cid = 0;
  for (btDbvtProxy*& root : bp.m_stageRoots) root = nullptr;
  for (btDbvt& set : bp.m_sets) {
    set.m_lkhd = -1;
    set.m_opath = 0;
  }
}

// The pools of manifolds and collision algorithms (about 4 MB) serve every ragdoll's world:
// the worlds take turns on the game's thread, and where an object's memory comes from
// changes nothing of how it moves. Made with the first world, freed with the last.
struct SharedPools {
  btDefaultCollisionConfiguration* config = nullptr;
  int worlds = 0;
};
SharedPools g_pools;

btDefaultCollisionConfiguration* takePools() {
  if (!g_pools.config) {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = kManifoldPool;
    info.m_defaultMaxCollisionAlgorithmPoolSize = kAlgorithmPool;
    info.m_customCollisionAlgorithmMaxElementSize = 0;
    info.m_useEpaPenetrationAlgorithm = true;
    g_pools.config = new btDefaultCollisionConfiguration(info);
  }
  ++g_pools.worlds;
  return g_pools.config;
}

void givePoolsBack() {
  if (--g_pools.worlds == 0) deleteAndNull(g_pools.config);
}

// Some of the library's working arrays cannot be sized from outside (the pair cache's tables,
// the island lists, the solver's batches of an island), and they would grow in the frames where
// a slot's first reaction first needs them. One sub-step of a pile of overlapping boxes, all
// chained into one island, grows them past what a reaction needs; the pile is taken out again
// before the world is reset as for a new reaction, so nothing of it is left but the room.
constexpr int kPileBoxes = 20;  // 190 touching pairs, each with its manifold
constexpr float kPileBoxHalf = 0.1f;
constexpr float kPileRise = 0.01f;  // m between boxes: every box overlaps every other

void growWorkingArrays(btDiscreteDynamicsWorld& world) {
  btBoxShape box(btVector3(kPileBoxHalf, kPileBoxHalf, kPileBoxHalf));
  btVector3 inertia(0.f, 0.f, 0.f);
  box.calculateLocalInertia(1.f, inertia);
  btRigidBody* pile[kPileBoxes];
  for (int i = 0; i < kPileBoxes; ++i) {
    btRigidBody::btRigidBodyConstructionInfo info(1.f, nullptr, &box, inertia);
    info.m_startWorldTransform.setOrigin(btVector3(0.f, 0.f, kPileRise * static_cast<float>(i)));
    pile[i] = new btRigidBody(info);
    world.addRigidBody(pile[i]);
  }
  // Two joints a box, as many as a reaction's joints, hand plant and grips on a car at least.
  btTypedConstraint* links[2 * kPileBoxes];
  int linkCount = 0;
  for (int i = 0; i < kPileBoxes; ++i)
    for (int step = 1; step <= 2; ++step)
      links[linkCount++] = new btPoint2PointConstraint(*pile[i], *pile[(i + step) % kPileBoxes],
                                                       btVector3(0.f, 0.f, 0.f), btVector3(0.f, 0.f, 0.f));
  for (int i = 0; i < linkCount; ++i) world.addConstraint(links[i]);
  world.stepSimulation(1.f / 60.f, 1, 1.f / 60.f);
  for (int i = 0; i < linkCount; ++i) {
    world.removeConstraint(links[i]);
    delete links[i];
  }
  for (btRigidBody* body : pile) {
    world.removeRigidBody(body);
    delete body;
  }
}

}  // namespace

void Ragdoll::buildWorld() {
  collisionConfig = takePools();
  dispatcher = new KeptDispatcher(collisionConfig);
  auto* dbvt = new btDbvtBroadphase();
  // The stack a continuous-collision sweep walks the tree with.
  dbvt->m_rayTestStacks[0].reserve(btDbvt::DOUBLE_STACKSIZE);
  broadphase = dbvt;
  solver = new KeptSolver();
  world = new KeptWorld(dispatcher, broadphase, solver, collisionConfig);
  growWorkingArrays(*world);
  resetWorld();
}

void Ragdoll::makeWorld() {
  if (!world) buildWorld();
}

void Ragdoll::takeWorldOf(Ragdoll& other) {
  if (&other == this || world || built || other.built || !other.world) return;
  world = other.world;
  solver = other.solver;
  broadphase = other.broadphase;
  dispatcher = other.dispatcher;
  collisionConfig = other.collisionConfig;
  other.world = nullptr;
  other.solver = nullptr;
  other.broadphase = nullptr;
  other.dispatcher = nullptr;
  other.collisionConfig = nullptr;
}

void Ragdoll::resetWorld() {
  static_cast<KeptWorld*>(world)->resetClock();
  resetBroadphase(*static_cast<btDbvtBroadphase*>(broadphase));
}

void Ragdoll::releaseWorld() {
  release();
  deleteAndNull(world);
  deleteAndNull(solver);
  deleteAndNull(broadphase);
  deleteAndNull(dispatcher);
  if (collisionConfig) givePoolsBack();
  collisionConfig = nullptr;
}

void Ragdoll::initFrom(const V3* points17, V3 facing) {
  release();
  for (int i = 0; i < kPointCount; ++i) points[i] = points17[i];
  const V3* p = points;

  float legs = vecLength(p[kLKnee] - p[kLHip]) + vecLength(p[kLAnkle] - p[kLKnee]) +
               vecLength(p[kRKnee] - p[kRHip]) + vecLength(p[kRAnkle] - p[kRKnee]);
  standHeight = 0.975f * legs / 2.f + 0.07f + (p[kPelvis].z - (p[kLHip].z + p[kRHip].z) / 2.f);
  standHeight = std::max(kStandHeightMin, std::min(kStandHeightMax, standHeight));

  // The side axis is the torso frame's own, so that the frame's forward follows the facing.
  {
    V3 up = unitOr(p[kChest] - p[kPelvis], {1.f, 0.f, 0.f});
    V3 h = p[kLHip] - p[kRHip];
    h -= up * dot(h, up);
    h = unitOr(h, {1.f, 0.f, 0.f});
    sideSign = dot(cross(h, up), facing) >= 0.f ? 1.f : -1.f;
  }

  if (!world) buildWorld();
  world->setGravity(btVector3(0.f, 0.f, -kGravity));
  world->setInternalTickCallback(&Ragdoll::tickCB, this);
  legFilter.owner = this;
  broadphase->getOverlappingPairCache()->setOverlapFilterCallback(&legFilter);
  world->getSolverInfo().m_numIterations = kSolverIterations;
  world->getSolverInfo().m_splitImpulse = 1;

  groundShape = new btBoxShape(btVector3(kGroundHalfXY, kGroundHalfXY, kGroundHalfZ));
  groundMotion = new btDefaultMotionState(btTransform(
      btQuaternion::getIdentity(), btVector3(p[kPelvis].x, p[kPelvis].y, groundZ - kGroundHalfZ)));
  groundBody = makeStatic(world, groundShape, groundMotion, kGroundFriction);
  groundBoxZ = groundZ;
  groundBoxX = p[kPelvis].x;
  groundBoxY = p[kPelvis].y;

  bigBlockerShape = new btBoxShape(btVector3(kBigBlockerHalfXY, kBigBlockerHalfXY, kBlockerHalfZ));
  smallBlockerShape = new btBoxShape(btVector3(kSmallBlockerHalfXY, kSmallBlockerHalfXY, kBlockerHalfZ));
  for (int i = 0; i < kBlockerCount; ++i) {
    blockerMotions[i] = new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), kParked));
    btCollisionShape* shape = i < kBigBlockerCount ? bigBlockerShape : smallBlockerShape;
    blockerBodies[i] = makeStatic(world, shape, blockerMotions[i], kBlockerFriction);
  }

  mirrorSign = dot(p[kLHip] - p[kRHip], p[kLShoulder] - p[kRShoulder]) >= 0.f ? 1.f : -1.f;

  const TorsoFrame F = frame();
  for (int i = 0; i < kBodyCount; ++i) {
    const BodyDef& def = g_bodyDefs[i];
    V3 a = p[def.pointA];
    V3 b = p[def.pointB];
    if (i == kBodyHead) {
      V3 d = p[kNeck] - p[kChest];
      V3 dir = vecLength(d) > kMathDirEps ? d * (1.f / vecLength(d)) : V3{1.f, 0.f, 0.f};
      b = p[kNeck] + dir * kHeadLength;
    }
    float len = vecLength(b - a);
    segLen[i] = len;
    shapes[i] = new btCapsuleShapeX(def.radius, std::max(len - 2.f * def.radius, kMinCapsuleHeight));

    V3 x = len > kMathDirEps ? (b - a) * (1.f / len) : V3{1.f, 0.f, 0.f};
    V3 zc = cross(x, F.forward);
    if (vecLength(zc) < 0.001f) zc = cross(x, {0.f, 0.f, 1.f});
    if (vecLength(zc) < 0.001f) zc = cross(x, {0.f, 1.f, 0.f});
    V3 z = normalize(zc);
    V3 y = cross(z, x);
    btMatrix3x3 rot(x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z);
    btTransform start(rot, toBt((a + b) * 0.5f));

    btVector3 inertia(0.f, 0.f, 0.f);
    shapes[i]->calculateLocalInertia(def.mass, inertia);
    motions[i] = new btDefaultMotionState(start);
    btRigidBody::btRigidBodyConstructionInfo info(def.mass, motions[i], shapes[i], inertia);
    info.m_friction = (i == kBodyLCalf || i == kBodyRCalf) ? kCalfFriction : kBodyFriction;
    info.m_rollingFriction = kBodyRollingFriction;
    info.m_spinningFriction = kBodySpinningFriction;
    info.m_restitution = 0.f;
    info.m_linearDamping = kBodyLinearDamping;
    info.m_angularDamping = kBodyAngularDamping;
    bodies[i] = new btRigidBody(info);
    bodies[i]->setActivationState(DISABLE_DEACTIVATION);
    bodies[i]->setCcdMotionThreshold(kCcdMotionThreshold);
    bodies[i]->setCcdSweptSphereRadius(kCcdSweptRadiusFactor * def.radius);
    world->addRigidBody(bodies[i], kGroupBody, kMaskBody);
  }

  {
    const btTransform& head = bodies[kBodyHead]->getWorldTransform();
    headTipLocal = fromBt(head.invXform(toBt(p[kHead])));
  }

  makeJoints();
  resetBehaviour();
  setAnimPose(points17);
  readBack();
}

void Ragdoll::resetBehaviour() {
  carActive = throesOn = dyingAct = 0;
  impactSpeed = 0.f;
  wheelOverCount = 0;
  for (unsigned char& w : wheelOnBody) w = 0;
  onCar = legFilterOn = 0;
  carGripTime = 0.f;
  carStopped = thrown = 0;
  thrownSeverity = 0.f;
  highFall = 0;
  groundFriction = 0.f;
  burning = 0;
  burnTime = 0.f;
  running = 0;
  twitchTimer = 0.f;
  handPlantUsed = crawling = crawlDecided = 0;
  crawlTime = crawlCheckTimer = 0.f;
  attackerOffset = {};
  woundLevel = getUpSide = 0;
  getUpTime = 0.f;
  wallNear = dead = knockFallDone = ignoreAnim = 0;
  mode = kModeStand;
  modeTime = 0.f;
  fallLimp = animStep = 0;
  stepCount = 0;
  knockDir = {};
  knockTime = strengthDecay = writheTime = balancedTime = pushLength = hitShock = 0.f;
  freshHit = 0;
  kneelTimer = 0.f;
  knockActive = 0;
  knockSize = unbalancedTime = settleTime = 0.f;
  handPlant = nullptr;
  // The slot keeps its ragdoll for the whole run: the standing balance's tilt and a
  // half-finished reach for a wall must not carry over into the next reaction.
  tiltTime = 0.f;
  wallReachTime = 0.f;
  // Nor may a ride on a car's roof, or the push off it: the next car would throw the body
  // off at once.
  carRideTime = carRestTime = 0.f;
  carPush = carTorque = {};

  carHitTime = carClearTime = braceTime = thrownTime = landingTime = throesTime = pushTime = 9.f;
  giveUpTime = kneelTime = 1e9f;
  handPlantBody = stepFoot = knockKind = -1;
  hitTime = -1.f;
  startPhase = built = 1;
  stiffness = strength = strengthTarget = 1.f;
  footSupport[0] = footSupport[1] = armSupport[0] = armSupport[1] = 1.f;
}

void Ragdoll::dropConstraint(btTypedConstraint* c) {
  if (!c) return;
  if (world) world->removeConstraint(c);
  delete c;
}

void Ragdoll::release() {
  if (!built) return;

  // Removing a constraint touches both of its bodies, so every constraint goes first.
  dropConstraint(handPlant);
  handPlant = nullptr;
  removeCarGrips();

  for (int i = 0; i < kBodyCount; ++i) {
    limbOff[i] = 0;
    dropConstraint(joints[i]);
    joints[i] = nullptr;
  }
  for (int i = 0; i < kBodyCount; ++i) {
    if (bodies[i]) world->removeRigidBody(bodies[i]);
    deleteAndNull(bodies[i]);
    deleteAndNull(motions[i]);
    deleteAndNull(shapes[i]);
  }

  carRemove();

  for (int i = 0; i < kBlockerCount; ++i) {
    if (blockerBodies[i]) world->removeRigidBody(blockerBodies[i]);
    deleteAndNull(blockerBodies[i]);
    deleteAndNull(blockerMotions[i]);
  }
  deleteAndNull(bigBlockerShape);
  deleteAndNull(smallBlockerShape);

  for (int i = 0; i < kPedObstacleCount; ++i) {
    if (pedBodies[i]) world->removeRigidBody(pedBodies[i]);
    deleteAndNull(pedBodies[i]);
    deleteAndNull(pedMotions[i]);
    pedImpulse[i] = 0.f;
    pedMaxSpeed[i] = 0.f;
  }
  deleteAndNull(pedShape);

  if (groundBody) world->removeRigidBody(groundBody);
  deleteAndNull(groundBody);
  deleteAndNull(groundMotion);
  deleteAndNull(groundShape);

  resetWorld();
  built = 0;
}

void Ragdoll::setBlocker(int index, V3 point, V3 normal, bool on) {
  if (!built || index < 0 || index >= kBlockerCount || !blockerBodies[index]) return;
  btTransform t(btQuaternion::getIdentity(), kParked);
  if (on) {
    V3 n = unitOr(normal, {1.f, 0.f, 0.f});
    t.setRotation(arcFromZ(n, true));
    // The box's top face lies in the plane through point.
    t.setOrigin(toBt(point - n * kBlockerHalfZ));
  }
  blockerBodies[index]->setWorldTransform(t);
}

void Ragdoll::setPedObstacle(int index, V3 a, V3 b, bool on) {
  if (!built || index < 0 || index >= kPedObstacleCount) return;
  if (!pedBodies[index]) {
    if (!pedShape) pedShape = new btCapsuleShapeZ(kPedCapsuleRadius, kPedCapsuleHeight);
    btTransform parked(btQuaternion::getIdentity(), kParked);
    pedMotions[index] = new btDefaultMotionState(parked);
    btRigidBody::btRigidBodyConstructionInfo info(0.f, pedMotions[index], pedShape, btVector3(0.f, 0.f, 0.f));
    info.m_friction = kPedCapsuleFriction;
    info.m_rollingFriction = 0.f;
    info.m_spinningFriction = 0.f;
    info.m_restitution = 0.f;
    info.m_linearDamping = 0.f;
    info.m_angularDamping = 0.f;
    pedBodies[index] = new btRigidBody(info);
    pedBodies[index]->setCollisionFlags(pedBodies[index]->getCollisionFlags() |
                                        btCollisionObject::CF_KINEMATIC_OBJECT);
    pedBodies[index]->setActivationState(DISABLE_DEACTIVATION);
    world->addRigidBody(pedBodies[index], kGroupObstacle, kMaskObstacle);
  }
  btRigidBody* body = pedBodies[index];
  btTransform t(btQuaternion::getIdentity(), kParked);
  if (on) {
    V3 d = b - a;
    float len = vecLength(d);
    if (len > 0.001f) t.setRotation(arcFromZ(d * (1.f / len), false));
    t.setOrigin(toBt((a + b) * 0.5f));
  }
  // The physics derives a kinematic body's velocity from its last and new place; a capsule
  // switched on, off or handed to another ped would otherwise hit like a train.
  const bool jump = (t.getOrigin() - body->getWorldTransform().getOrigin()).length() > kPedCapsuleJump;
  pedMotions[index]->setWorldTransform(t);
  body->setWorldTransform(t);
  if (jump) body->setInterpolationWorldTransform(t);
}

void Ragdoll::tickCB(btDynamicsWorld* world, float timeStep) {
  Ragdoll* self = static_cast<Ragdoll*>(world->getWorldUserInfo());
  if (!self) return;
  self->twistGuard(timeStep);
  if (g_jointGuard) self->jointGuard(timeStep);
}

}  // namespace vok
