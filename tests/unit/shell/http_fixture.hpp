/*
 * Runs a background thread that accepts a connection, reads one request, looks up its target in a
 * mutex-guarded table and writes the answer back. Tests may add routes and read the request count
 * while it runs. Destruction ends the loop and joins the thread.
 */
#pragma once
// A loopback HTTP server for the updater's tests (the maker's update service does not exist here).
// Each path answers with a fixed status and body; requests are served one at a time.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace shell_test {

class HttpFixture {
 public:
  struct Answer {
    unsigned status = 200;
    std::string body;
  };

  // Port 0 lets the system pick a free port, which url() reads back.
  HttpFixture() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // Started in the body, once all members are initialised, because serve() uses some declared
    // after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpFixture() {
    // Set before the wake-up connection, so serve() breaks out instead of waiting for a request
    // that connection never sends.
    stopping_ = true;
    boost::system::error_code ec;
    // Wake the blocking accept with a connection of our own.
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  void route(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) break;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      // Counted before the lookup, so requests answered with 404 count too.
      ++requests_;
      Answer answer{404, "no such path"};
      {
        std::lock_guard lock(mutex_);
        // The target includes any query: "/a?x=1" does not match a route for "/a".
        auto it = routes_.find(std::string(request.target()));
        if (it != routes_.end()) answer = it->second;
      }
      http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
      response.set(http::field::content_type, "application/octet-stream");
      response.body() = answer.body;
      response.prepare_payload();
      // Each connection is read for one request only, so the client must not reuse it.
      response.keep_alive(false);
      http::write(socket, response, ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, Answer> routes_;
};

}  // namespace shell_test
