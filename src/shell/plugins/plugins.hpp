#pragma once
// The shell plugins the builder registers, in its order: updater, clipboard, OS information,
// process, dialog, file system, shell-open, key-value store, and last the single-instance guard.
// Each installs its built-ins while the application is built.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/builder.hpp"
#include "shell/fs_scope.hpp"
#include "shell/opener.hpp"
#include "shell/updater/updater.hpp"

namespace shell::plugins {

Plugin updater(std::shared_ptr<updater::Updater> updater);
Plugin clipboard();
Plugin os();
Plugin process();
Plugin dialog();
// `scope` is asked for the scope at every call, so it follows the environment.
Plugin fs(std::function<FsScope()> scope = &FsScope::application);
Plugin shell_open(std::shared_ptr<const Opener> opener = std::make_shared<Opener>());
Plugin store();

// Arguments, working directory: a knock carries neither, so both are empty.
using SecondInstance = std::function<void(App&, const std::vector<std::string>&, const std::string&)>;
Plugin single_instance(std::string identifier, SecondInstance on_second_instance);

// The updater of the application's configuration.
std::shared_ptr<updater::Updater> application_updater(const AppConfig& config);

inline constexpr const char* kUpdateDownloadEvent = "updater-download";

}  // namespace shell::plugins
