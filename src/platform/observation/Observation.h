#pragma once
// Observable fields with per-field dependency tracking.
//
// Observed<T> holds one field. Reading it with get() inside a tracking scope registers a
// dependency on that field alone; every set() notifies that field's observers, also when the value
// is unchanged, after the value is stored. A derived property is a plain getter that reads
// Observed fields, so it depends on exactly the fields it reads.
//
//   withObservationTracking([&] { channel.percent.get(); }, [&] { /* first change only */ });
//   auto subscription = observe([&] { channel.percent.get(); }, [&] { emit percentChanged(); });
//
// Single-threaded: fields, tracking and callbacks all belong to the main actor.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavrin::observation {

namespace detail {

class Observation;

// The observers of one field; created on its first tracked read.
struct FieldObservers {
    std::vector<std::shared_ptr<Observation>> observers;
};

void recordRead(std::shared_ptr<FieldObservers>& field);
void notifyWrite(const std::shared_ptr<FieldObservers>& field);

}  // namespace detail

template <class T>
class Observed {
  public:
    Observed() = default;
    explicit Observed(T initial) : value_(std::move(initial)) {}
    // Observers belong to this field, not to its value: a copy would observe nothing.
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& get() const {
        detail::recordRead(observers_);
        return value_;
    }

    void set(T value) {
        value_ = std::move(value);
        detail::notifyWrite(observers_);
    }

    // Changes the value in place (an append to a list, one entry of a map), then notifies as
    // set() does.
    template <class Change>
    void modify(Change&& change) {
        std::forward<Change>(change)(value_);
        detail::notifyWrite(observers_);
    }

  private:
    T value_{};
    mutable std::shared_ptr<detail::FieldObservers> observers_;
};

// Runs `apply`, then calls `onChange` once, on the first later write to any field that `apply`
// read. Nothing is called when `apply` read no field.
void withObservationTracking(const std::function<void()>& apply, std::function<void()> onChange);

// A lasting observation: ends when the handle is destroyed or cancelled.
class Subscription {
  public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

    void cancel();

  private:
    friend Subscription observe(std::function<void()> apply, std::function<void()> onChange);
    struct State;
    explicit Subscription(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

// Runs `apply` tracked; after every write to a field it read, calls `onChange` and runs `apply`
// again, so the dependencies follow what it reads now.
[[nodiscard]] Subscription observe(std::function<void()> apply, std::function<void()> onChange);

}  // namespace tavrin::observation
