#pragma once
// Small helpers for the page: utils_open_dir, utils_measure_latency_by_address, utils_native_qr,
// utils_read_file.
#include "plugin/dispatcher.hpp"
#include "service/system/utils_service.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace plugin::utils_plugin {

// Latency probes run their network work on `network` (the runtime's pool by default).
void register_commands(Dispatcher& dispatcher,
                       std::shared_ptr<const service::UtilsService> service = std::make_shared<service::UtilsService>());
void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::UtilsService> service,
                       boost::asio::any_io_executor network);

}  // namespace plugin::utils_plugin
