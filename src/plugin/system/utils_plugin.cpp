#include "plugin/system/utils_plugin.hpp"

#include "plugin/args.hpp"
#include "utils/runtime.hpp"

namespace plugin::utils_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::UtilsService> service) {
  register_commands(dispatcher, std::move(service), utils::runtime::executor());
}

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::UtilsService> service,
                       boost::asio::any_io_executor network) {
  using namespace arg;
  dispatcher.add(task("utils_open_dir", params(text("path")),
                      [service](const std::string& path) { return service->open_dir(path); }));
  dispatcher.add(task("utils_measure_latency_by_address", params(text("address")),
                      [service, network](Responder answer, std::string address) {
                        service->measure_latency(network, std::move(address),
                                                 [answer = std::move(answer)](std::int64_t ms) mutable {
                                                   answer.resolve(ms);
                                                 });
                      }));
  dispatcher.add(task("utils_native_qr", params(text("data")),
                      [service](const std::string& data) { return service->native_qr(data); }));
  // On the pool: a slow disk or a large file must not stall the window.
  dispatcher.add(task("utils_read_file", params(text("filePath")),
                      [service](const std::string& path) { return service->read_file(path); }));
}

}  // namespace plugin::utils_plugin
