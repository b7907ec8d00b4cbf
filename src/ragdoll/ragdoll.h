// The ragdoll: twelve capsules joined at eleven joints in a physics world of its own,
// built from 17 skeleton points, with the state of its behaviour controller.
//
// A Ragdoll lives in its reaction slot for the whole run: constructed once with the
// defaults below, rebuilt from a new pose by initFrom at every reaction start and taken
// down by release; its physics world is kept between reactions and freed by releaseWorld.
// The reaction code reads and writes many fields directly, so they are public and keep
// their order.
#pragma once

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <LinearMath/btTransform.h>

#include "core/math.h"

class btBroadphaseInterface;
class btCollisionDispatcher;
class btCollisionShape;
class btCompoundShape;
class btConvexHullShape;
class btDefaultCollisionConfiguration;
class btDefaultMotionState;
class btDiscreteDynamicsWorld;
class btDynamicsWorld;
class btPoint2PointConstraint;
class btRigidBody;
class btSequentialImpulseConstraintSolver;
class btTypedConstraint;
class btBoxShape;
class btCapsuleShape;
class btCapsuleShapeX;
class btCapsuleShapeZ;

namespace vok {

// The joint guard's switch; the settings code keeps it in step with its ini key.
extern unsigned char g_jointGuard;

constexpr int kPointCount = 17;
constexpr int kBodyCount = 12;
constexpr int kBlockerCount = 28;
constexpr int kBigBlockerCount = 14;  // blockers 0..13 are large, 14..27 small
constexpr int kPedObstacleCount = 4;
constexpr int kCarHullCount = 4;

// Points of the 17-point body model, in the order of g_ragdollBoneIds.
enum Point : int {
  kPelvis = 0,
  kSpine,
  kChest,
  kNeck,
  kHead,
  kLShoulder,
  kLElbow,
  kLWrist,
  kRShoulder,
  kRElbow,
  kRWrist,
  kLHip,
  kLKnee,
  kLAnkle,
  kRHip,
  kRKnee,
  kRAnkle,
};

// Bodies, in the order of g_bodyDefs.
enum Body : int {
  kBodyPelvis = 0,
  kBodyChest,
  kBodyHead,
  kBodyLUpperArm,
  kBodyLForearm,
  kBodyRUpperArm,
  kBodyRForearm,
  kBodyLThigh,
  kBodyLCalf,
  kBodyRThigh,
  kBodyRCalf,
  kBodyAbdomen,
};

enum RagdollMode : int {
  kModeStand = 0,
  kModeStep = 1,
  kModeFall = 2,
  kModeLimp = 3,
  kModeKneel = 4,
  kModeGround = 5,
};

// The names the recording writes, by RagdollMode value.
extern const char* const g_ragdollModeNames[6];

// The host skeleton's bone id of each point.
extern const int g_ragdollBoneIds[kPointCount];

struct BodyDef {
  int pointA;
  int pointB;
  int parent;  // -1 for the root
  float radius;
  float mass;
};
extern const BodyDef g_bodyDefs[kBodyCount];

// Forward, side (toward the left hip), up: the coordinate system of the pose targets.
struct TorsoFrame {
  V3 forward, side, up;
};

class Ragdoll;
struct ControlCall;

// What the behaviour controller measures of the body at the start of a call, after the
// strength step. The mode machine reads only these and the ragdoll's fields, so a test
// can hand it any situation without building one in the physics.
struct ControlMeasures {
  float S = 1.f, T = 1.f;  // strength and its target
  V3 C = {}, V = {};       // centre of mass and its velocity
  float h = 0.f;           // centre of mass above the ground
  float w = 0.f;           // pendulum rate, 1/s
  V3 P = {};               // capture point (x, y; z unused)
  float E = 0.f;           // capture error: capture point off the ankle segment, less 6 cm
  V3 ankleL = {}, ankleR = {};
  V3 ankleMid = {};         // mean of the two ankle points
  float a = 0.f;            // lowest ankle above the ground
  float Uz = 1.f;           // uprightness: z of the unit pelvis-to-chest vector
  float p = 0.f;            // pelvis above the ground
  V3 fh = {1.f, 0.f, 0.f};  // horizontal forward and side, unit
  V3 sh = {0.f, 1.f, 0.f};
  float v = 0.f;        // horizontal speed of the centre of mass
  float speed = 0.f;    // its full speed
  float minFoot = 1.f;  // the smaller foot support
  V3 pelvis = {}, chest = {};
  float leanZ = 1.f;  // z of the unit ankle-midpoint-to-chest vector, 0 when degenerate
};

// Keeps a braced-against car out of the thighs and calves while legFilterOn is set.
class CarLegFilter : public btOverlapFilterCallback {
 public:
  ~CarLegFilter() override {}
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;

  const Ragdoll* owner = nullptr;
};

// Solver work for one frame slice in contact with a car: n separate physics calls of h
// seconds each at the given iteration count.
struct CarSubSteps {
  int n;
  float h;
  int iterations;
};
CarSubSteps carSubSteps(float carSpeed, float dt);

class Ragdoll {
 public:
  Ragdoll() = default;
  ~Ragdoll() { releaseWorld(); }
  Ragdoll(const Ragdoll&) = delete;
  Ragdoll& operator=(const Ragdoll&) = delete;

  // Set-up and tear-down of the private world: release takes a reaction's objects out and
  // keeps the world, reset, for the next one; releaseWorld frees the world too.
  void initFrom(const V3* points17, V3 facing);
  void release();
  void releaseWorld();
  // The world made now, as a first reaction would make it, so that no reaction has to.
  void makeWorld();
  // Takes over the world that `other` keeps between reactions; for a ragdoll with no world of
  // its own and another that is not built. A kept world runs a reaction exactly as a new one,
  // whichever ragdoll it came from.
  void takeWorldOf(Ragdoll& other);
  void setBlocker(int index, V3 point, V3 normal, bool on);
  void setPedObstacle(int index, V3 a, V3 b, bool on);
  static void tickCB(btDynamicsWorld* world, float timeStep);

  void makeJoints();

  // Run after every physics sub-step.
  void jointGuard(float dt);
  void twistGuard(float dt);

  // The frame step and its helpers.
  void step(float dt);
  void applyWater();
  void liftOut();
  void readBack();
  void setAnimPose(const V3* pts);
  void setPointVelocities(const V3* vel);
  void drive(int body, V3 target, float kp, float kd, float gain);
  V3 rotArc(V3 from, V3 to, V3 v) const;

  // Events.
  void die(float throes);
  void bail(V3 velocity, V3 extra, float spin);
  void blast(V3 centre, float speed, float lift, float spin);
  void fallStart(V3 velocity);
  void setBurning(bool on);
  void neutralStance();

  // Vehicle contact.
  void carSet(V3 origin, V3 axisX, V3 axisY, V3 axisZ, V3 velocity, V3 boxMin, V3 boxMax);
  void carHit(V3 relVel);
  void wheelsOver();
  void carAfterStep(float dt);
  void carRemove();
  // Lets go of the car with both hands: each grip constraint leaves the world and is deleted.
  void removeCarGrips();
  btTransform carTransform() const;
  void scanPedContacts();

  // The behaviour controller, once per step before the physics.
  void control(float dt);
  // The controller's measures of the body as it is now.
  ControlMeasures measure() const;
  // One pass of the mode machine over the given measures; returns the tone of the call.
  float runModeMachine(const ControlMeasures& m, float dt);

  TorsoFrame frame() const;
  float rnd();

  // Mass-weighted mean over the twelve bodies.
  V3 centreOfMass() const;
  V3 meanVelocity() const;

  // --- fields, in their fixed order ---
  V3 points[kPointCount] = {};
  V3 animPose[kPointCount] = {};
  float footSupport[2] = {1.f, 1.f};
  float armSupport[2] = {1.f, 1.f};
  int mode = kModeStand;
  float modeTime = 0.f;
  unsigned char knockActive = 0;
  int knockKind = -1;
  V3 knockDir = {};
  float knockTime = 0.f;
  float knockSize = 0.f;
  float groundZ = 0.f;
  float sideSign = 1.f;
  float standHeight = 0.87f;
  float stiffness = 1.f;
  unsigned char startPhase = 1;
  unsigned char wallNear = 0;
  V3 wallPoint = {};
  V3 wallNormal = {};
  btPoint2PointConstraint* handPlant = nullptr;
  int handPlantBody = -1;
  float handPlantTime = 0.f, handPlantHold = 0.f, wallReachTime = 0.f;
  unsigned char handPlantUsed = 0, crawling = 0, crawlDecided = 0;
  float crawlTime = 0.f, crawlDuration = 0.f;
  V3 crawlDir = {};
  int woundLevel = 0;
  float crawlCheckTimer = 0.f;
  V3 attackerOffset = {};
  int getUpSide = 0;
  float getUpTime = 0.f;
  unsigned char thrown = 0;
  float thrownTime = 9.f;
  float thrownSeverity = 0.f;
  V3 thrownDir = {1.f, 0.f, 0.f};
  unsigned char highFall = 0;
  float groundFriction = 0.f;
  float landingTime = 9.f;
  float landingSpeed = 0.f;
  float highFallTime = 0.f, flailSign = 1.f;
  float legFlailRate[2] = {1.f, 1.f};
  int landingPose = 0;
  btRigidBody* carBody = nullptr;
  btCompoundShape* carShape = nullptr;
  btConvexHullShape* carHulls[kCarHullCount] = {};
  unsigned char carNotRoadCar = 0;
  unsigned char hullNotRoadCar = 0, hullCarActive = 0;
  unsigned char carActive = 0;
  float carClearTime = 9.f;
  float carRideTime = 0.f, carRestTime = 0.f;
  int wheelOverCount = 0;
  unsigned char wheelOnBody[4] = {};
  V3 wheelOverVelocity = {};
  btDefaultMotionState* carMotion = nullptr;
  V3 carOrigin = {};
  V3 carVelocity = {};
  V3 carAxisX = {1.f, 0.f, 0.f}, carAxisY = {0.f, 1.f, 0.f}, carAxisZ = {0.f, 0.f, 1.f};
  V3 carBoxMin = {}, carBoxMax = {};
  float carTopZ = 0.f;
  float bonnetTop = -1e9f;
  unsigned char carImpact = 0;
  float carHitTime = 9.f;
  float impactSpeed = 0.f;
  unsigned char onCar = 0;
  unsigned char carNear = 0;
  unsigned char legFilterOn = 0;
  unsigned char carGrabbing = 0;
  float carPushTime = 0.f, carSlowTime = 0.f, carAwayTime = 0.f;
  float handReachDelay[2] = {};
  CarLegFilter legFilter;
  btPoint2PointConstraint* carGrip[2] = {};
  float carGripTime = 0.f;
  float carGripHold = 0.f;
  float carGrabHold = 2.5f;
  float carGrabChance = 0.45f;
  float carGrabMaxSpeed = 3.5f;
  float carPushMaxSpeed = 1.8f;
  float braceTime = 9.f;
  unsigned char carPushing = 0, legTrackValid = 0;
  V3 legTrack[4] = {};
  float legFollow = 0.7f;
  float walkPhase = 0.f;
  float footLift[2] = {};
  unsigned char carStopped = 0;
  V3 carPush = {};
  V3 carTorque = {};
  unsigned char burning = 0;
  float burnTime = 0.f;
  float burnActLength = 1.5f;
  float burnTurnTimer = 0.f;
  float rollTime = 0.f;
  int rollSign = 1;
  int burnAct = 1;
  float burnVigour = 1.f, burnPace = 1.f;
  float burnPhase = 0.f;
  float burnTurnRate = 2.f;
  V3 burnHeading = {1.f, 0.f, 0.f};
  int groundActSide = 0;
  int groundAct = 0;
  float groundActTime = 0.f;
  float groundActLength = 1.f;
  V3 runVelocity = {};
  unsigned char running = 0;
  float runLead = 0.22f;
  float twitchTimer = 0.f;
  float throesTime = 9.f;
  unsigned char throesOn = 0, dyingAct = 0;
  int stepFoot = -1;
  float stepTime = 0.f;
  float stepTarget[2] = {};
  float stepTargetZ = 0.f;
  unsigned char ignoreAnim = 0;
  btDefaultCollisionConfiguration* collisionConfig = nullptr;
  btCollisionDispatcher* dispatcher = nullptr;
  btBroadphaseInterface* broadphase = nullptr;
  btSequentialImpulseConstraintSolver* solver = nullptr;
  btDiscreteDynamicsWorld* world = nullptr;
  btCapsuleShapeX* shapes[kBodyCount] = {};
  btRigidBody* bodies[kBodyCount] = {};
  btTypedConstraint* joints[kBodyCount] = {};
  float twistLimit[kBodyCount] = {};
  float swingLimit[kBodyCount] = {};
  unsigned char limbOff[kBodyCount] = {};
  btBoxShape* groundShape = nullptr;
  btRigidBody* groundBody = nullptr;
  btDefaultMotionState* groundMotion = nullptr;
  btDefaultMotionState* motions[kBodyCount] = {};
  V3 elbowAxes[2] = {};
  unsigned char elbowAxesValid = 0;
  float mirrorSign = 1.f;
  V3 headTipLocal = {};
  V3 headFwd = {0.f, 0.f, 1.f};
  float segLen[kBodyCount] = {};
  unsigned char built = 0;
  float groundBoxZ = -1e9f, groundBoxX = 0.f, groundBoxY = 0.f;
  float unbalancedTime = 0.f, settleTime = 0.f;
  float tiltTime = 0.f;
  btRigidBody* blockerBodies[kBlockerCount] = {};
  btBoxShape* bigBlockerShape = nullptr;
  btBoxShape* smallBlockerShape = nullptr;
  btDefaultMotionState* blockerMotions[kBlockerCount] = {};
  float waterZ = -1e9f;
  float waterTime = 0.f;
  unsigned char inWater = 0, inWaterBefore = 0;
  btRigidBody* pedBodies[kPedObstacleCount] = {};
  btCapsuleShapeZ* pedShape = nullptr;
  btDefaultMotionState* pedMotions[kPedObstacleCount] = {};
  float pedImpulse[kPedObstacleCount] = {};
  V3 pedPushDir[kPedObstacleCount] = {};
  float pedMaxSpeed[kPedObstacleCount] = {};
  float strength = 1.f;
  float strengthTarget = 1.f;
  float deadStrengthRate = 2.f;
  unsigned char dead = 0;
  unsigned char knockFallDone = 0;
  unsigned char animStep = 0;
  int stepCount = 0;
  float balancedTime = 0.f;
  V3 pushDir = {};
  float pushTime = 9.f;
  float pushLength = 0.f, pushForce = 0.f;
  float hitShock = 0.f;
  float hitForce = 1.f;
  float hitTime = -1.f;
  unsigned char freshHit = 0;
  float deadTime = 0.f;
  float throesLength = 1.f;
  unsigned char deathFallForward = 1;
  unsigned char fallLimp = 0;
  float giveUpTime = 1e9f;
  float kneelTime = 1e9f;
  float strengthDecay = 0.f;
  float writheTime = 0.f;
  float kneelTimer = 0.f;
  int kneelSide = 0;
  float seed = 0.37f;

 private:
  // Controller sections, in the order control runs them.
  void modeTransition(int newMode);
  void kneelRules(const ControlMeasures& m, float dt);
  float toneOfMode(const ControlMeasures& m) const;
  void poseOfMode(ControlCall& c);
  void standingActs(ControlCall& c);
  void groundActs(ControlCall& c);
  void stepAct(ControlCall& c);
  void fallActs(ControlCall& c);
  void carActs(ControlCall& c);
  void thrownGuard(ControlCall& c);
  void burningActs(ControlCall& c);
  void muscles(ControlCall& c);
  void chooseCaptureStep(ControlCall& c, float d);
  void carBrace(ControlCall& c);
  void carOnTopAct(ControlCall& c);
  void carPushAct(ControlCall& c);
  void releaseHandPlant();
  void torqueImpulse(int body, V3 impulse);
  // The car's broadphase pairs with the legs, made to agree with legFilterOn.
  void syncLegFilterPairs();

  void resetBehaviour();
  void buildWorld();
  void resetWorld();
  void dropConstraint(btTypedConstraint* c);
  void fallBookkeeping();
  void stepPhysicsFree(float dt);
  void stepPhysicsWithCar(float dt);
  float smallestClearance() const;

  // The leg-filter state the car's broadphase pairs were last made for.
  unsigned char legPairsFiltered = 0;
};

}  // namespace vok
