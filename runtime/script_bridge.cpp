/*
 * Implements ScriptBridge by keeping all its state in a BridgeState, which main-thread calls hand
 * to the script thread as posted tasks. Generations are created and destroyed only on that thread.
 * startGeneration asks the delegate on the main thread, then posts the creation and the bundle
 * run. reload posts the retirement before starting the next generation.
 */
#include "runtime/script_bridge.h"

#include <utility>

#include "base/run_loop.h"
#include "runtime/bridge_state.h"
#include "runtime/generation.h"
#include "runtime/script_thread.h"

namespace quorin {

namespace script {

BridgeState::~BridgeState() = default;

void BridgeState::startGeneration() {
  assertMainThread();
  std::optional<std::string> location = delegate ? delegate->bundleLocation(*owner) : std::nullopt;
  // Reported at once, on the main thread, so that it is recorded in the order
  // it was asked.
  if (observer.bundleLocationAnswered) observer.bundleLocationAnswered(location);
  // The location is captured by value because the task runs on the script thread after this call
  // returns.
  thread->post([this, location] {
    generation = std::make_unique<Generation>(*this);
    generation->runBundle(location);
  });
}

void BridgeState::retireGeneration() { generation.reset(); }

void BridgeState::runFrame(FrameClock::TimePoint frameTime) {
  if (generation) generation->host().animationFrames().runFrame(frameTime);
}

}  // namespace script

ScriptBridge::ScriptBridge(Config config) : state_(std::make_unique<script::BridgeState>()) {
  assertMainThread();
  state_->owner = this;
  state_->delegate = config.delegate;
  state_->launchOptions = std::move(config.launchOptions);
  state_->factories = std::move(config.modules);
  state_->environment = config.environment;
  state_->observer = std::move(config.observer);
  state_->thread = std::make_unique<script::ScriptThread>("script");
  FrameClock* clock = config.frameClock;
  // Without a supplied clock, the bridge keeps its own in BridgeState, beside the driver that
  // refers to it.
  if (!clock) {
    state_->ownFrameClock = std::make_unique<IntervalFrameClock>();
    clock = state_->ownFrameClock.get();
  }
  script::BridgeState* state = state_.get();
  state_->frameDriver = std::make_unique<script::FrameDriver>(
      *clock, *state_->thread, [state](FrameClock::TimePoint frameTime) { state->runFrame(frameTime); });
  state_->startGeneration();
}

ScriptBridge::~ScriptBridge() {
  assertMainThread();
  script::BridgeState* state = state_.get();
  // Retirement is posted before finish so the generation is destroyed on the script thread, before
  // that thread is joined.
  state->thread->post([state] { state->retireGeneration(); });
  state->thread->finish();  // runs what is queued, then joins
}

const boost::json::value& ScriptBridge::launchOptions() const { return state_->launchOptions; }

void ScriptBridge::runApplication(std::string moduleName, boost::json::value initialProperties) {
  assertMainThread();
  script::BridgeState* state = state_.get();
  state->thread->post([state, name = std::move(moduleName), props = std::move(initialProperties)]() mutable {
    // The request lives in BridgeState rather than in the generation, so retireGeneration leaves
    // it in place for the next generation.
    state->runRequest = script::BridgeState::RunRequest{std::move(name), std::move(props)};
    if (state->generation) state->generation->runComponentIfReady();
  });
}

void ScriptBridge::reload() {
  assertMainThread();
  script::BridgeState* state = state_.get();
  state->thread->post([state] { state->retireGeneration(); });
  state->startGeneration();
}

bool ScriptBridge::hasPendingTimers() const {
  // Read with acquire ordering because this may be called from any thread while the script thread
  // changes the count.
  return state_->thread->hasPendingTimers() || state_->pendingFrameCallbacks.load(std::memory_order_acquire) > 0;
}

}  // namespace quorin
