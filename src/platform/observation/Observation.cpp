#include "platform/observation/Observation.h"

#include <algorithm>

namespace tavrin::observation {

namespace detail {

class Observation : public std::enable_shared_from_this<Observation> {
  public:
    explicit Observation(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

    void addField(const std::shared_ptr<FieldObservers>& field) {
        for (const auto& known : fields_) {
            if (known.lock() == field) return;
        }
        fields_.push_back(field);
    }

    bool observesNothing() const { return fields_.empty(); }

    void attach() {
        for (const auto& weak : fields_) {
            if (auto field = weak.lock()) field->observers.push_back(shared_from_this());
        }
    }

    // Leaves every field it observes; the fields own it, so this may free it.
    void detach() {
        auto self = shared_from_this();
        for (const auto& weak : std::exchange(fields_, {})) {
            if (auto field = weak.lock()) std::erase(field->observers, self);
        }
    }

    void fire() {
        if (!onChange_) return;
        auto onChange = std::exchange(onChange_, nullptr);
        detach();
        onChange();
    }

  private:
    std::function<void()> onChange_;
    std::vector<std::weak_ptr<FieldObservers>> fields_;
};

namespace {
thread_local Observation* tracking = nullptr;  // the scope collecting reads, if any
}

void recordRead(std::shared_ptr<FieldObservers>& field) {
    if (!tracking) return;
    if (!field) field = std::make_shared<FieldObservers>();
    tracking->addField(field);
}

void notifyWrite(const std::shared_ptr<FieldObservers>& field) {
    if (!field || field->observers.empty()) return;
    // Observers that onChange registers anew belong to the next write, not to this one.
    auto observers = std::exchange(field->observers, {});
    for (const auto& observer : observers) observer->fire();
}

// Runs `apply` collecting what it reads into `observation`, then starts observing those fields.
void track(const std::shared_ptr<Observation>& observation, const std::function<void()>& apply) {
    Observation* outer = std::exchange(tracking, observation.get());
    try {
        apply();
    } catch (...) {
        tracking = outer;
        throw;
    }
    tracking = outer;
    observation->attach();
}

}  // namespace detail

void withObservationTracking(const std::function<void()>& apply, std::function<void()> onChange) {
    detail::track(std::make_shared<detail::Observation>(std::move(onChange)), apply);
}

struct Subscription::State : std::enable_shared_from_this<State> {
    std::function<void()> apply;
    std::function<void()> onChange;
    std::weak_ptr<detail::Observation> current;
    bool active = true;

    void retrack() {
        auto observation = std::make_shared<detail::Observation>([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->active) return;
            self->onChange();
            if (self->active) self->retrack();  // onChange may have cancelled
        });
        current = observation;
        detail::track(observation, apply);
    }

    void end() {
        active = false;
        if (auto observation = current.lock()) observation->detach();
    }
};

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Subscription::~Subscription() {
    cancel();
}

void Subscription::cancel() {
    if (auto state = std::exchange(state_, nullptr)) state->end();
}

Subscription observe(std::function<void()> apply, std::function<void()> onChange) {
    auto state = std::make_shared<Subscription::State>();
    state->apply = std::move(apply);
    state->onChange = std::move(onChange);
    state->retrack();
    return Subscription(std::move(state));
}

}  // namespace tavrin::observation
