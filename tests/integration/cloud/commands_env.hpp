/*
 * Gives tests a dispatcher with the cloud commands registered, backed by a service that talks to
 * the local TLS server. A test scripts a reply on the server, sends a command through ask() and
 * compares the text it returns, then looks at the recorded requests or logged errors.
 */
#pragma once
// The cloud commands through the real dispatcher, against the TLS fixture, with limits in ms.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud_env.hpp"
#include "plugin/cloud/server_plugin.hpp"
#include "support/service_db.hpp"
#include "unit/dispatch/calls.hpp"
#include "utils/log.hpp"

namespace cloud_test {

// Naming the fixture's own CA file lets its certificate be verified.
inline service::server_service::CloudConfig config_for(const cloud_fixture::Cloud& cloud) {
  service::server_service::CloudConfig config;
  config.base_url = cloud.base_url();
  config.ca_file = pki().ca_pem;
  return config;
}

// The service is built from the database, cloud and driver, so those must stay declared before it.
class CloudCommands : public ::testing::Test {
 protected:
  CloudCommands()
      : service_(std::make_shared<service::server_service::ServerService>(db_.handle(), config_for(cloud_), driver_)) {
    plugin::server_plugin::register_commands(dispatcher_, service_);
  }

  // "rejected: TEXT" or the answer's compact JSON.
  std::string ask(const std::string& command, const std::string& args = "{}") {
    auto answer = norvik_test::call(dispatcher_, command, args, std::chrono::seconds(30));
    if (!answer) return "<no answer>";
    // A rejection's text loses its JSON quotes, while a string answer keeps them.
    if (answer->rejected()) return "rejected: " + (answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump());
    return answer->value.dump();
  }

  std::vector<std::string> errors() const { return capture_.messages("app", utils::log::Level::Error); }

  utils::log::Capture capture_;
  cloud_fixture::Cloud cloud_{pki()};
  core::http::HttpDriver driver_{inline_post()};
  test_support::ServiceDb db_;
  std::shared_ptr<service::server_service::ServerService> service_;
  plugin::Dispatcher dispatcher_;
};

}  // namespace cloud_test
