/*
 * Builds responses and looks up headers, comparing names in any letter case through Beast. Each
 * factory puts its body kind into the variant and, except for `empty`, sets Content-Type through
 * `set_header`. The builder methods return the response itself, so calls can be chained.
 */
#include "http/response.h"

#include <ostream>  // boost/utility/string_view.hpp needs it first

#include <boost/beast/core/string.hpp>

namespace lumo::http {

bool iequals(std::string_view a, std::string_view b) {
  // Converts by pointer and size, so neither view needs to be null-terminated.
  return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                               boost::beast::string_view(b.data(), b.size()));
}

std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
  // A linear scan where the first match wins, so among repeated fields only the earliest is seen.
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return std::string_view(h.second);
  }
  return std::nullopt;
}

Response Response::text(unsigned status, std::string body, std::string content_type) {
  // Text is the bytes body with a text content type as its default.
  return bytes(status, std::move(body), std::move(content_type));
}

Response Response::bytes(unsigned status, std::string body, std::string content_type) {
  Response r(status, BytesBody{std::move(body)});
  r.set_header("Content-Type", std::move(content_type));
  return r;
}

Response Response::empty(unsigned status) {
  return Response(status, EmptyBody{});
}

Response Response::file(unsigned status, UniqueFd fd, std::uint64_t length,
                        std::string content_type) {
  Response r(status, FileBody{std::move(fd), length});
  r.set_header("Content-Type", std::move(content_type));
  return r;
}

Response Response::stream(unsigned status, StreamProducer producer, std::string content_type,
                          std::optional<std::uint64_t> length) {
  Response r(status, StreamBody{std::move(producer), length});
  r.set_header("Content-Type", std::move(content_type));
  return r;
}

Response& Response::set_header(std::string name, std::string value) {
  // Replaces only the first match, in place, keeping its position and its original spelling. For
  // example, setting "Content-Type" to b on [("content-type", a)] gives [("content-type", b)]; any
  // later duplicates stay.
  for (auto& h : headers_) {
    if (iequals(h.first, name)) {
      h.second = std::move(value);
      return *this;
    }
  }
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::add_header(std::string name, std::string value) {
  // Appends without looking for an existing name, which is how a field is sent more than once.
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::set_chunked_threshold(std::size_t threshold) {
  chunked_threshold_ = threshold;
  return *this;
}

Response& Response::on_sent(std::function<void(const Status&)> callback) {
  on_sent_ = std::move(callback);
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return find_header(headers_, name);
}

}  // namespace lumo::http
