#pragma once
// The TLS cloud fixture for the in-process tests: one certificate set per test program (openssl is
// slow enough to matter), one fresh server per test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "cloud_fixture.hpp"
#include "core/http/http_driver.hpp"
#include "support/scratch.hpp"

namespace cloud_test {

inline const norvik_test::TempDir& pki_dir() {
  static norvik_test::TempDir dir("norvik-cloud-pki");
  return dir;
}

inline const cloud_fixture::Pki& pki() {
  static const cloud_fixture::Pki value = cloud_fixture::make_pki((pki_dir() / "good").string());
  return value;
}

// A leaf for another host name, signed by a CA of its own that the test trusts.
inline const cloud_fixture::Pki& other_host_pki() {
  static const cloud_fixture::Pki value = cloud_fixture::make_pki((pki_dir() / "other").string(), "DNS:other.invalid");
  return value;
}

// Runs completions inline on the driver's own thread: the tests wait on a future anyway.
inline std::function<void(std::function<void()>)> inline_post() {
  return [](std::function<void()> task) { task(); };
}

inline core::http::HttpResult fetch(core::http::HttpDriver& driver, core::http::HttpRequest request) {
  auto promise = std::make_shared<std::promise<core::http::HttpResult>>();
  auto future = promise->get_future();
  driver.submit(std::move(request), [promise](core::http::HttpResult r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no completion within 60 s";
    return std::unexpected(core::http::HttpError{core::http::HttpError::Kind::transport, "test gave up", 0});
  }
  return future.get();
}

}  // namespace cloud_test
