// The cloud fixture as a process, for the end-to-end tests: the TLS cloud on one loopback port and
// a plain-HTTP control listener on another, through which a test scripts a route's next replies,
// reads what was recorded and resets.
//
//   cloud_fixture --cert LEAF.pem --key LEAF.key --port-file FILE --control-port-file FILE
//
// Control routes (JSON bodies):
//   POST /script?path=/api/cmd  {"status":500,"headers":[["Content-Type","text/plain"]],"body":"…",
//                                "body_hex":"…","delay_ms":0,"stall_before_headers":false,
//                                "stall_after_headers":false}   (body_hex wins over body)
//   POST /stall-all             every route stalls before its headers until /reset
//   POST /versions              the version list's data array from now on
//   POST /scanning              {"on":false}: from now on nobody scans a QR code (until /reset)
//   GET  /requests              every recorded request: [{method,target,headers:[[k,v]],body}]
//   GET  /cgi-bin/showqrcode?ticket=…  a QR image (a 1x1 PNG), so a test run's sign-in page loads
//                               its image from loopback; GET /qr-images lists the targets asked
//   POST /reset                 forgets the record, the scripts and the state
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_fixture.hpp"

namespace {

using nlohmann::json;
using namespace cloud_fixture;

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

Reply json_reply(int status, const json& value) { return Reply{status, {{"Content-Type", "application/json"}}, value.dump()}; }

std::atomic<bool> stall_all{false};

// A 1x1 grey PNG.
constexpr const char* kQrPngHex =
    "89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b550000000a49444154789c636000000002000148"
    "afa4710000000049454e44ae426082";

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key, port_file, control_port_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--cert") cert = argv[i + 1];
    else if (flag == "--key") key = argv[i + 1];
    else if (flag == "--port-file") port_file = argv[i + 1];
    else if (flag == "--control-port-file") control_port_file = argv[i + 1];
  }
  if (cert.empty() || key.empty() || port_file.empty() || control_port_file.empty()) {
    std::cerr << "usage: cloud_fixture --cert F --key F --port-file F --control-port-file F\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto state = std::make_shared<CloudState>();
  Server cloud(Server::Options{cert, key}, [state](const Recorded& r) {
    if (stall_all) return Reply{.stall_before_headers = true};
    return state->answer(r);
  });
  std::mutex qr_mutex;
  std::vector<std::string> qr_images;
  Server control(Server::Options{}, [&](const Recorded& r) -> Reply {
    const std::string path = r.path();
    if (path == "/cgi-bin/showqrcode") {
      std::lock_guard lock(qr_mutex);
      qr_images.push_back(r.target);
      return Reply{200, {{"Content-Type", "image/png"}}, from_hex(kQrPngHex)};
    }
    if (path == "/qr-images") {
      std::lock_guard lock(qr_mutex);
      return json_reply(200, json(qr_images));
    }
    if (path == "/requests") {
      json all = json::array();
      for (const auto& rec : cloud.requests()) {
        json headers = json::array();
        for (const auto& [k, v] : rec.headers) headers.push_back({k, v});
        all.push_back({{"method", rec.method}, {"target", rec.target}, {"headers", headers},
                       {"body", rec.body}});
      }
      return Reply{200, {{"Content-Type", "application/json"}}, all.dump(-1, ' ', false, json::error_handler_t::replace)};
    }
    if (path == "/reset") {
      cloud.clear_record();
      state->reset();
      stall_all = false;
      return json_reply(200, {{"ok", true}});
    }
    if (path == "/stall-all") {
      stall_all = true;
      return json_reply(200, {{"ok", true}});
    }
    const json body = json::parse(r.body, nullptr, false);
    if (body.is_discarded()) return json_reply(400, {{"error", "body is not JSON"}});
    if (path == "/versions") {
      state->set_versions(body.dump());
      return json_reply(200, {{"ok", true}});
    }
    if (path == "/scanning") {
      state->set_scanning(body.value("on", true));
      return json_reply(200, {{"ok", true}});
    }
    if (path == "/script") {
      const auto route = query_value(r.query(), "path");
      if (!route) return json_reply(400, {{"error", "no path"}});
      Reply reply;
      reply.status = body.value("status", 200);
      if (body.contains("headers"))
        for (const auto& h : body["headers"]) reply.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
      reply.body = body.contains("body_hex") ? from_hex(body["body_hex"].get<std::string>()) : body.value("body", "");
      reply.delay_ms = body.value("delay_ms", 0);
      reply.stall_before_headers = body.value("stall_before_headers", false);
      reply.stall_after_headers = body.value("stall_after_headers", false);
      cloud.script(*route, std::move(reply));
      return json_reply(200, {{"ok", true}});
    }
    return json_reply(404, {{"error", "no such control route"}});
  });
  std::ofstream(port_file) << cloud.port() << "\n";
  std::ofstream(control_port_file) << control.port() << "\n";
  int received = 0;
  sigwait(&signals, &received);
  control.stop();
  cloud.stop();
  return 0;
}
