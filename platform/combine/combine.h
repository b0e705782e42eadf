// The reactive layer in one include: publishers and their operators, subjects, cancellation
// handles, observable objects and published fields.
//
// A `Publisher<T>` is a stream of values that never fails. Sources are `PassthroughSubject<T>`
// (no replay), `CurrentValueSubject<T>` (current value first) and `Published<T>` fields of an
// `ObservableObject`, or any callback source through `Publisher<T>::create`. Operators chain as
// methods: `map`, `removeDuplicates`, `merge`, `receiveOn` / `receiveOnMain`. `sink` subscribes
// and returns an `AnyCancellable`; the subscription ends when that handle is cancelled or
// destroyed, so keep it in the object that wants the values (a `std::vector<AnyCancellable>`).
// Values arrive synchronously on the sending thread unless `receiveOn` moves them. Callbacks must
// not throw.
//
// Example:
//
//     class CounterModel : public combine::ObservableObject {
//     public:
//         combine::Published<int> count{*this, 0};
//     };
//
//     auto model = std::make_shared<CounterModel>();
//     std::vector<combine::AnyCancellable> bag;
//     // A view re-evaluates on every announcement (made before the value changes).
//     model->objectWillChange().sink([] { /* schedule a re-render */ }).store(bag);
//     // A consumer of the field's values, on the main loop, skipping repeats; held weakly so the
//     // sink does not keep the model alive.
//     model->count.publisher()
//         .map([](int n) { return n * 2; })
//         .removeDuplicates()
//         .receiveOnMain()
//         .sinkWeak(model, [](CounterModel& self, int doubled) { /* ... */ })
//         .store(bag);
//     model->count = 1; // announces, stores 1, then sends 1 to the stream
//
// Never capture a strong pointer to the object that stores the handle in its own sink: that is a
// cycle. Use `sinkWeak`, or capture `this` only when the handle is a member of that object and the
// stream delivers on the thread that destroys it.
#pragma once

#include "platform/combine/any_cancellable.h"
#include "platform/combine/observable_object.h"
#include "platform/combine/publisher.h"
#include "platform/combine/subject.h"
