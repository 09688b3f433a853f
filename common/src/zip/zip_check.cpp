/*
 * Checks every entry's header before anything is written, and keeps a keyed digest of what it saw
 * so a later pass can tell it reads the same archive. check_archive reads each header once, adding
 * it to the digest, counting placed files, sizes and name bytes, keeping links, and noting the
 * first password or method problem and the first card refusal. When the archive holds links, a
 * second stream reads the headers again in the same order, checks each against all links, and
 * compares a fresh digest with the first. The digest is two SipHash-2-4 values chained over each
 * entry under a random 128-bit key.
 */
#include "zip/zip_check.h"

#include <sys/random.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zip/zip_on_card.h"

namespace lumo {
namespace {

// Rotates left; the only shifts passed are 13, 16, 17, 21 and 32.
std::uint64_t rotate(std::uint64_t x, int bits) {
  return (x << bits) | (x >> (64 - bits));
}

// SipHash-2-4 of `bytes` under the 128-bit key `k`.
std::uint64_t siphash(const std::uint64_t k[2], const std::string& bytes) {
  // SipHash initialization: four fixed constants mixed with the two key words.
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k[0];
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k[1];
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k[0];
  std::uint64_t v3 = 0x7465646279746573ULL ^ k[1];
  // One SipRound: two per message word and four at the end make the 2-4 variant.
  const auto round = [&] {
    v0 += v1;
    v1 = rotate(v1, 13);
    v1 ^= v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate(v1, 17);
    v1 ^= v2;
    v2 = rotate(v2, 32);
  };
  // Reads `length` bytes at `at` as a little-endian word; the missing high bytes stay zero.
  const auto word_at = [&](std::size_t at, std::size_t length) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < length; ++i)
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return word;
  };
  // The bytes in whole 8-byte words: 21 bytes give 16, leaving 5 for the last word.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = word_at(at, 8);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  // The last word holds the leftover bytes and, in its top byte, the length modulo 256: for 21
  // bytes, 21 << 56 with the five bytes below.
  const std::uint64_t last = (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56) |
                             word_at(whole, bytes.size() - whole);
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  // Finalization: 0xFF into v2, then four rounds.
  v2 ^= 0xFF;
  round();
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Appends eight little-endian bytes, so the digest's input does not depend on the host's byte
// order.
void put_number(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

ZipFailure unsafe(const ZipEntry& entry, const Error& why) {
  return zip_failure(ZipFault::unsafe_entry, entry.name, why.message);
}

// A link kept for the card pass: its index in archive order (compared with the refused entry), its
// stored name for reports, its placed path and its target.
struct CheckedLink {
  std::size_t index;
  std::string name;
  std::string path;
  std::string target;
};

}  // namespace

EntryDigest::EntryDigest() : state_{0, 0} {
  // When getrandom does not fill all 16 bytes, std::random_device gives two 32-bit halves per word
  // instead.
  if (::getrandom(key_, sizeof key_, 0) != static_cast<ssize_t>(sizeof key_)) {
    std::random_device random;
    for (std::uint64_t& word : key_) word = (std::uint64_t{random()} << 32) ^ random();
  }
}

EntryDigest EntryDigest::fresh() const {
  // Same key and a zero state: the copy equals this digest only after adding the same entries in
  // the same order.
  EntryDigest out = *this;
  out.state_[0] = out.state_[1] = 0;
  return out;
}

void EntryDigest::add(const ZipEntry& entry) {
  // The digest so far, then the entry, each text with its length first.
  std::string bytes;
  bytes.reserve(64 + entry.name.size() + entry.link_target.size());
  put_number(bytes, state_[0]);
  put_number(bytes, state_[1]);
  put_number(bytes, entry.name.size());
  bytes += entry.name;
  put_number(bytes, entry.link_target.size());
  bytes += entry.link_target;
  put_number(bytes, entry.size);
  put_number(bytes, entry.mode);
  // The encrypted flag goes in as bit 8 of the same word as the kind.
  put_number(bytes, static_cast<std::uint64_t>(entry.kind) | (entry.encrypted ? 0x100 : 0));
  // Hashing the same bytes under the key and under its swapped halves gives a 128-bit state; since
  // each add starts from the previous state, the order and count of entries change the result.
  const std::uint64_t other_key[2] = {key_[1], key_[0]};
  state_[0] = siphash(key_, bytes);
  state_[1] = siphash(other_key, bytes);
}

ZipFailure archive_changed(const std::string& entry) {
  return zip_failure(ZipFault::damaged, entry, "the archive changed while unpacking");
}

ZipStatus check_archive(const std::function<Result<ArchiveStream>()>& open,
                        const ZipPlacement& placement, std::optional<CardDestination> card,
                        ArchiveCheck* out) {
  Result<ArchiveStream> stream = open();
  if (!stream)
    return zip_failure(ZipFault::not_zip, "", stream.error().message, stream.error().code);
  std::optional<ZipFailure> late;  // a password or method: reported after the rules by name
  std::optional<CardCheck> on_card;
  if (card) on_card.emplace(card->fd);
  std::vector<CheckedLink> links;
  std::size_t refused_at = SIZE_MAX;  // the entry of out->on_card
  ZipEntry entry;
  // i counts every entry, skipped ones included, so it matches CheckedLink::index and refused_at.
  for (std::size_t i = 0;; ++i) {
    Result<bool> more = stream->next(&entry);
    if (!more) return zip_failure(ZipFault::not_zip, "", more.error().message, more.error().code);
    if (!*more) break;
    out->digest.add(entry);
    ++out->entries;
    Result<std::optional<std::string>> target = entry_target(entry, placement);
    if (!target) return unsafe(entry, target.error());
    // The placement skips this entry: it stays in the digest and count but faces no further rule.
    if (!*target) continue;
    const std::string& path = **target;
    if (entry.kind != ZipEntryKind::folder) {
      const std::size_t slash = path.rfind('/');
      // Name bytes are the last path component, plus the stored name when it differs: "a/b.txt"
      // placed as "x/b.txt" adds 5 + 7 = 12.
      out->placed_name_bytes += path.size() - (slash == std::string::npos ? 0 : slash + 1);
      if (entry.name != path) out->placed_name_bytes += entry.name.size();
    }
    if (entry.kind == ZipEntryKind::symlink) {
      out->links[path] = entry.link_target;
      links.push_back({i, entry.name, path, entry.link_target});
    } else if (entry.kind == ZipEntryKind::file) {
      ++out->files;
      out->unpacked_size += entry.size;
    }
    // Only the first password or method problem is kept, and it is returned only after every entry
    // passed the name and link rules.
    if (!late) {
      if (entry.encrypted)
        late = zip_failure(ZipFault::encrypted, entry.name, "encrypted entry (password required)");
      else if (entry.kind == ZipEntryKind::file && !readable_method(entry.method))
        late = zip_failure(
            ZipFault::unsupported_method, entry.name,
            entry.method == "deflation-64-bit" ? "Deflate64" : std::string(entry.method));
    }
    // Only the first card refusal is kept; the scan goes on so later entries still face the
    // archive's own rules.
    if (on_card && !out->on_card) {
      if (ZipStatus clear = on_card->check(entry, path); !clear) {
        out->on_card = clear.failure();
        refused_at = i;
      }
    }
  }

  // What needs every link: a second pass, the same entries in the same order.
  if (!out->links.empty()) {
    // The link check needs the complete link map, so it runs on a new stream.
    Result<ArchiveStream> again = open();
    if (!again)
      return zip_failure(ZipFault::not_zip, "", again.error().message, again.error().code);
    EntryDigest seen = out->digest.fresh();
    for (;;) {
      Result<bool> more = again->next(&entry);
      if (!more) return zip_failure(ZipFault::not_zip, "", more.error().message, more.error().code);
      if (!*more) break;
      seen.add(entry);
      Result<std::optional<std::string>> target = entry_target(entry, placement);
      if (!target) return unsafe(entry, target.error());
      if (!*target) continue;
      if (Status ok = check_entry_against_links(entry, **target, out->links); !ok)
        return unsafe(entry, ok.error());
    }
    // Other entries on the second read mean the file changed between the passes.
    if (!(seen == out->digest)) return archive_changed("");
  }
  if (late) return *late;

  // Links on the card are followed as they are, through the archive's own links too; the first
  // entry refused by the card, in the archive's order, is the one reported.
  if (card) {
    for (const CheckedLink& link : links) {
      // Links at or after the refused entry are not followed, so the earliest refusal is reported;
      // with no refusal refused_at stays SIZE_MAX and every link is checked.
      if (link.index >= refused_at) break;
      if (!link_stays_inside(card->fd, link.path, link.target, out->links)) {
        out->on_card =
            zip_failure(ZipFault::unsafe_entry, link.name, "link leaves the destination");
        break;
      }
    }
  }
  // Success can still carry a card refusal in out->on_card, for the caller to report after its own
  // checks.
  return ZipStatus::success();
}

}  // namespace lumo
