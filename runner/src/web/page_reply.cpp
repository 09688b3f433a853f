/*
 * Decides whether a page may be sent gzip-compressed and builds the reply. takes_gzip reads
 * Accept-Encoding item by item, and item_weight reduces each item's q value to zero or non-zero.
 * gzip_compress does the compression in a single deflate call. The three-argument page_reply uses
 * a gzip form made in advance; the two-argument one compresses only when the request will accept
 * the result.
 */
#include "page_reply.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "web/replies.h"

namespace lumo {
namespace {

// zlib's window bits with 16 added: a gzip header and trailer instead of zlib's own.
constexpr int kGzipWindowBits = 15 + 16;
// 9 is zlib's largest memory level.
constexpr int kMemoryLevel = 9;

// Spaces and tabs around the items of a header list.
std::string_view trim_spaces(std::string_view text) {
  // An item of only spaces or tabs becomes empty.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The weight of one Accept-Encoding item ("gzip;q=0.5"): 1 without a q parameter, 0 for a weight
// that does not parse.
double item_weight(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    std::string_view param = trim_spaces(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Parameters other than q, such as "level=1", are skipped.
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q')) continue;
    param = trim_spaces(param.substr(1));
    if (param.empty() || param[0] != '=') continue;
    param = trim_spaces(param.substr(1));
    // "0", "0.000", "1", "0.5": only whether it is above zero matters.
    if (param.empty() || (param[0] != '0' && param[0] != '1')) return 0;
    // Any non-zero digit makes the weight positive: "0.5" gives 1, "0.000" gives 0.
    return param.find_first_of("123456789") == std::string_view::npos ? 0 : 1;
  }
  return 1;
}

}  // namespace

std::optional<std::string> gzip_compress(std::string_view text) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out;
  // One call: the bound covers the whole input, which is far below zlib's 32-bit counts.
  if (text.size() > std::numeric_limits<uInt>::max() / 2) {
    deflateEnd(&zs);
    return std::nullopt;
  }
  // The extra 32 bytes are slack beyond zlib's computed bound.
  out.resize(deflateBound(&zs, static_cast<uLong>(text.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // With the whole input and an output buffer larger than the bound, one Z_FINISH call should end
  // the stream; anything but Z_STREAM_END is treated as failure.
  const int result = deflate(&zs, Z_FINISH);
  // Read before deflateEnd, which releases the stream state.
  const std::size_t written = zs.total_out;
  deflateEnd(&zs);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

bool takes_gzip(const http::Request& request) {
  // Any Range header, whatever its value, rules out gzip.
  if (request.header("Range")) return false;
  const auto accept = request.header("Accept-Encoding");
  if (!accept) return false;
  std::optional<double> gzip;
  std::optional<double> any;
  std::string_view rest = *accept;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t semi = item.find(';');
    const std::string_view coding = trim_spaces(item.substr(0, semi));
    const std::string_view params =
        semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
    if (http::iequals(coding, "gzip") || http::iequals(coding, "x-gzip")) {
      // When gzip is named more than once, the highest weight wins.
      gzip = std::max(gzip.value_or(0), item_weight(params));
    } else if (coding == "*") {
      any = std::max(any.value_or(0), item_weight(params));
    }
  }
  // A named gzip decides on its own: "gzip;q=0, *" refuses gzip even though "*" allows everything.
  if (gzip) return *gzip > 0;
  return any && *any > 0;
}

http::Response page_reply(const http::Request& request, unsigned status, std::string html,
                          const std::optional<std::string>& gzipped) {
  // Both are needed; a gzip form that failed to build falls back to the plain page.
  const bool send_gzip = gzipped && takes_gzip(request);
  auto response = send_gzip ? http::Response::bytes(status, *gzipped, kHtmlType)
                            : http::Response::text(status, std::move(html), kHtmlType);
  if (send_gzip) response.set_header("Content-Encoding", "gzip");
  // Vary is sent with both forms, so a cache keeps them apart.
  response.set_header("Vary", "Accept-Encoding");
  response.set_chunked_threshold(kLargeBodyChunkedThreshold);
  return response;
}

http::Response page_reply(const http::Request& request, unsigned status, std::string html) {
  std::optional<std::string> gzipped;
  // Compression is skipped when the request would not take the result, and a failure leaves
  // gzipped empty so the plain page is sent.
  if (takes_gzip(request)) gzipped = gzip_compress(html);
  return page_reply(request, status, std::move(html), gzipped);
}

}  // namespace lumo
