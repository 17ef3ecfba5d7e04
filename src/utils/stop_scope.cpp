/*
 * Keeps one stop token per thread; scopes swap it in and restore the previous one, so they must
 * nest.
 */
#include "utils/stop_scope.hpp"

#include <utility>

namespace utils {
namespace {

thread_local std::stop_token thread_stop;

}  // namespace

std::stop_token current_stop() { return thread_stop; }

StopScope::StopScope(std::stop_token stop) : previous_(std::exchange(thread_stop, std::move(stop))) {}

StopScope::~StopScope() { thread_stop = std::move(previous_); }

}  // namespace utils
