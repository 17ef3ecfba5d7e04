#pragma once
// The settings records as the settings service names them; they are declared once, with the
// settings row's model, in the entity layer.
#include "entity/entities/base_setup.hpp"
#include "entity/entities/config.hpp"

namespace service::config {

using App = entity::entities::config::App;
using Terminal = entity::entities::config::Terminal;
using Highlight = entity::entities::config::Highlight;
using CommandPrompt = entity::entities::config::CommandPrompt;
using SyncSettings = entity::entities::config::SyncSettings;
using HotkeyTable = entity::entities::config::Hotkeys;
using ConfigRow = entity::entities::config::Model;
using BaseSetupRow = entity::entities::base_setup::Model;

}  // namespace service::config
