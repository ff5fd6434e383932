// Template parts of runtime.hpp. Include runtime.hpp, not this file.
#pragma once

#include <variant>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::base {

namespace detail {
struct Unit {};
}  // namespace detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(Runtime& rt, F work) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, detail::Unit, R>;
  using Result = std::variant<std::monostate, Slot, std::exception_ptr>;

  // The initiation is a named local: g++ 12 destroys a capturing lambda twice when it is a
  // temporary inside a co_await expression.
  auto initiation = [&rt, &work](auto handler) {
    auto hex = asio::get_associated_executor(handler);
    asio::post(rt.blocking_pool(), [h = std::move(handler), hex, &work]() mutable {
      Result r;
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          r.template emplace<1>();
        } else {
          r.template emplace<1>(work());
        }
      } catch (...) {
        r.template emplace<2>(std::current_exception());
      }
      asio::post(hex,
                 [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
    });
  };
  auto token = asio::use_awaitable;
  Result result = co_await asio::async_initiate<decltype(token), void(Result)>(initiation, token);
  if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
  if constexpr (!std::is_void_v<R>) co_return std::move(std::get<1>(result));
}

}  // namespace korvel::base
