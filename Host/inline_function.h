// A small callable held in place, for the chip model's listeners that run
// several times per PWM period (the PWM unit's period-end and service-request
// listeners, the ADC's sampler).
//
// It holds a trivially copyable function object of at most two pointers (a
// lambda capturing `this` or a reference or two) and calls it through one
// function pointer: no empty check and no forwarding thunk as in
// std::function. Anything larger, or owning, does not compile: use
// std::function for that.
#ifndef TOVANE_HOST_INLINE_FUNCTION_H
#define TOVANE_HOST_INLINE_FUNCTION_H

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace tovane::host {

template <typename Signature>
class InlineFunction;

template <typename R, typename... Args>
class InlineFunction<R(Args...)> {
 public:
  // Whether a callable of type F can be held.
  template <typename F>
  static constexpr bool holds = sizeof(F) <= 2 * sizeof(void*) && alignof(F) <= alignof(void*) &&
                                std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>;

  InlineFunction() = default;
  InlineFunction(std::nullptr_t) {}  // empty, as std::function
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InlineFunction>>>
  InlineFunction(F f) {  // implicit, as std::function
    static_assert(holds<F>, "InlineFunction holds trivially copyable callables of at most two pointers");
    ::new (static_cast<void*>(storage_)) F(f);
    call_ = [](const void* s, Args... args) -> R {
      return (*std::launder(static_cast<const F*>(s)))(std::forward<Args>(args)...);
    };
  }

  explicit operator bool() const { return call_ != nullptr; }
  R operator()(Args... args) const { return call_(storage_, std::forward<Args>(args)...); }

 private:
  alignas(void*) unsigned char storage_[2 * sizeof(void*)] = {};
  R (*call_)(const void*, Args...) = nullptr;
};

}  // namespace tovane::host

#endif
