#pragma once
// Feeds a Qt NOTIFY signal from the observation layer: a lasting subscription to what `read` reads
// emits `signal` on every write, so each property follows exactly its own fields.

#include <functional>
#include <utility>
#include <vector>

#include "platform/observation/Observation.h"

namespace tavrin::ui {

template <class Object>
void emitOnWrite(Object* object, std::vector<observation::Subscription>& subscriptions,
                 std::function<void()> read, void (Object::*signal)()) {
    subscriptions.push_back(
        observation::observe(std::move(read), [object, signal] { emit(object->*signal)(); }));
}

}  // namespace tavrin::ui
