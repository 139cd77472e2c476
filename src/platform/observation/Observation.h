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
// Delivery. A write outside every callback delivers its notifications before set() returns. A
// write made inside a callback (or inside `apply`) is queued and delivered once the running
// callback has returned, in order, so a subscription whose own callback writes a field it depends
// on hears of it too. Callbacks and re-runs of `apply` for a subscription are serialised this way
// and never nest. Callbacks run outside every tracking scope: what they read is nobody's
// dependency. A cycle that does not settle (each delivery writes again) is stopped once one
// subscription has been notified 100 times for one outer write; it is reported once on stderr and
// its pending notifications are dropped.
//
// Exceptions. A callback or an `apply` that throws costs no other subscription its notifications,
// and its own subscription stays (with the dependencies read before the throw). Once every queued
// notification has been delivered, the outer set() rethrows the first exception; any later one of
// the same delivery is reported on stderr. An `apply` that throws in observe() or
// withObservationTracking() makes that call throw and observes nothing.
//
// Tracking and notification cost are linear in the fields read and the subscribers notified.
// Single-threaded: fields, tracking and callbacks all belong to the main actor.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace tavrin::observation {

namespace detail {

struct Link;
class Observer;

// The observers of one field: an intrusive list of links, one per observer that read it, so that
// linking, unlinking and notifying cost the same however many observers there are.
class FieldObservers {
  public:
    FieldObservers() = default;
    FieldObservers(const FieldObservers&) = delete;
    FieldObservers& operator=(const FieldObservers&) = delete;
    ~FieldObservers();  // observers still linked lose this dependency

    bool empty() const noexcept { return !head_; }

  private:
    friend struct Link;
    friend void recordRead(FieldObservers& field);
    friend void notifyWrite(FieldObservers& field);

    Link* head_ = nullptr;
    Link* tail_ = nullptr;
    std::uint64_t lastPass_ = 0;  // the tracking pass that last linked it, to skip repeat reads
};

void recordRead(FieldObservers& field);
void notifyWrite(FieldObservers& field);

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
        if (!observers_.empty()) detail::notifyWrite(observers_);
    }

    // Changes the value in place (an append to a list, one entry of a map), then notifies as
    // set() does.
    template <class Change>
    void modify(Change&& change) {
        std::forward<Change>(change)(value_);
        if (!observers_.empty()) detail::notifyWrite(observers_);
    }

  private:
    T value_{};
    mutable detail::FieldObservers observers_;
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
    explicit Subscription(std::shared_ptr<detail::Observer> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::Observer> state_;
};

// Runs `apply` tracked; after every write to a field it read, calls `onChange` and runs `apply`
// again, so the dependencies follow what it reads now.
[[nodiscard]] Subscription observe(std::function<void()> apply, std::function<void()> onChange);

}  // namespace tavrin::observation
