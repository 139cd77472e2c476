#include "platform/observation/Observation.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <vector>

#include "platform/concurrency/Executor.h"

namespace tavrin::observation {

namespace detail {

namespace {

// Notifications of one subscription for one outer write, beyond which a cycle counts as not
// settling.
constexpr int maxDeliveriesPerWrite = 100;

}  // namespace

// One dependency: `observer` read `field`. Lives in the observer; linked into the field's list.
struct Link {
    explicit Link(Observer* observer) noexcept : observer(observer) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void attach(FieldObservers& to) noexcept;
    void detach() noexcept;

    Observer* const observer;
    FieldObservers* field = nullptr;  // null once detached or once the field is gone
    Link* previous = nullptr;
    Link* next = nullptr;
};

class Observer : public std::enable_shared_from_this<Observer> {
  public:
    // A lasting observer re-runs `apply` after each notification; a one-shot one ends at the first.
    Observer(std::function<void()> apply, std::function<void()> onChange, bool lasting)
        : apply(std::move(apply)), onChange(std::move(onChange)), lasting(lasting) {}
    ~Observer() { unlinkAll(); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    // Runs `body` with this observer collecting what it reads; what was read before a throw stays.
    void track(const std::function<void()>& body);
    void unlinkAll() noexcept {
        for (auto& link : links) link.detach();
        links.clear();
    }
    bool linkedToNothing() const noexcept { return linked == 0; }
    void end() noexcept {
        active = false;
        unlinkAll();
    }

    std::function<void()> apply;
    std::function<void()> onChange;
    const bool lasting;
    bool active = true;
    bool queued = false;
    std::uint64_t pass = 0;  // the tracking pass collecting its reads now
    std::uint64_t deliveryRound = 0;
    int deliveries = 0;                   // within `deliveryRound`
    std::deque<Link> links;               // a deque: links never move once linked
    std::size_t linked = 0;               // links still attached to a field
    std::shared_ptr<Observer> keepAlive;  // one-shot: set while it can still fire
};

void Link::attach(FieldObservers& to) noexcept {
    field = &to;
    previous = to.tail_;
    (previous ? previous->next : to.head_) = this;
    to.tail_ = this;
    ++observer->linked;
}

void Link::detach() noexcept {
    if (!field) return;
    (previous ? previous->next : field->head_) = next;
    (next ? next->previous : field->tail_) = previous;
    field = nullptr;
    previous = next = nullptr;
    --observer->linked;
}

namespace {

thread_local Observer* tracking = nullptr;  // the observer collecting reads, if any
thread_local std::uint64_t passes = 0;

struct Delivery {
    std::deque<std::shared_ptr<Observer>> queue;
    bool running = false;
    std::uint64_t round = 0;
    std::exception_ptr firstError;
    bool loopReported = false;
};
thread_local Delivery delivery;

// Runs a callback, keeping the first error of the delivery for the outer write.
template <class Callback>
void guarded(Callback&& callback) noexcept {
    try {
        callback();
    } catch (...) {
        if (!delivery.firstError) {
            delivery.firstError = std::current_exception();
        } else {
            concurrency::detail::reportError("an observation callback threw",
                                             std::current_exception());
        }
    }
}

void deliver(Observer& observer) {
    if (!observer.lasting) {
        observer.end();
        const auto keep = std::move(observer.keepAlive);
        guarded(observer.onChange);
        return;
    }
    guarded(observer.onChange);
    if (!observer.active) return;  // cancelled by its own callback
    observer.unlinkAll();
    guarded([&] { observer.track(observer.apply); });
}

// Delivers every queued notification, including those that the callbacks' writes queue.
void deliverQueued() {
    if (delivery.running || tracking || delivery.queue.empty()) return;
    delivery.running = true;
    ++delivery.round;
    while (!delivery.queue.empty()) {
        auto observer = std::move(delivery.queue.front());
        delivery.queue.pop_front();
        observer->queued = false;
        if (!observer->active) continue;
        if (observer->deliveryRound != delivery.round) {
            observer->deliveryRound = delivery.round;
            observer->deliveries = 0;
        }
        if (++observer->deliveries > maxDeliveriesPerWrite) {
            if (!delivery.loopReported) {
                delivery.loopReported = true;
                std::fprintf(stderr,
                             "tavrin: observation loop: a write kept notifying a subscription "
                             "without settling; stopped after %d notifications\n",
                             maxDeliveriesPerWrite);
            }
            continue;
        }
        deliver(*observer);
    }
    delivery.running = false;
    delivery.loopReported = false;
    if (auto error = std::exchange(delivery.firstError, nullptr)) std::rethrow_exception(error);
}

// Delivers what an `apply` wrote before it threw; its own exception is the one that goes on.
void deliverQueuedAfterThrow() noexcept {
    try {
        deliverQueued();
    } catch (...) {
        concurrency::detail::reportError("an observation callback threw", std::current_exception());
    }
}

}  // namespace

void Observer::track(const std::function<void()>& body) {
    pass = ++passes;
    Observer* outer = std::exchange(tracking, this);
    try {
        body();
    } catch (...) {
        tracking = outer;
        throw;
    }
    tracking = outer;
}

FieldObservers::~FieldObservers() {
    std::vector<std::shared_ptr<Observer>> ended;  // released once the list is no longer walked
    while (head_) {
        Observer* observer = head_->observer;
        head_->detach();
        if (!observer->lasting && observer->keepAlive && observer->linkedToNothing()) {
            observer->active = false;
            ended.push_back(std::move(observer->keepAlive));
        }
    }
}

void recordRead(FieldObservers& field) {
    Observer* observer = tracking;
    if (!observer || field.lastPass_ == observer->pass) return;
    field.lastPass_ = observer->pass;
    observer->links.emplace_back(observer).attach(field);
}

void notifyWrite(FieldObservers& field) {
    for (Link* link = field.head_; link; link = link->next) {
        Observer& observer = *link->observer;
        if (observer.queued || !observer.active) continue;
        observer.queued = true;
        delivery.queue.push_back(observer.shared_from_this());
    }
    deliverQueued();
}

}  // namespace detail

void withObservationTracking(const std::function<void()>& apply, std::function<void()> onChange) {
    auto observer = std::make_shared<detail::Observer>(nullptr, std::move(onChange), false);
    try {
        observer->track(apply);
    } catch (...) {
        observer->end();
        detail::deliverQueuedAfterThrow();
        throw;
    }
    if (!observer->linkedToNothing()) observer->keepAlive = observer;
    detail::deliverQueued();  // writes that `apply` made
}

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
    auto observer = std::make_shared<detail::Observer>(std::move(apply), std::move(onChange), true);
    try {
        observer->track(observer->apply);
    } catch (...) {
        observer->end();
        detail::deliverQueuedAfterThrow();
        throw;
    }
    Subscription subscription(std::move(observer));
    detail::deliverQueued();  // writes that `apply` made
    return subscription;
}

}  // namespace tavrin::observation
