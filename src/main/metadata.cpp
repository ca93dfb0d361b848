// Turning file texts into report values: white-space trimming, the OpenWrt release, the providers' value.
#include "main/metadata.h"

#include <utility>

#include "util/utf8.h"

namespace fw {

bool is_white_space(char32_t cp) {
  switch (cp) {
    // Besides tab through carriage return and the space, the list covers NEL, no-break space and
    // the wide spaces. The zero-width space 0x200B is not among them.
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string trimmed_copy(std::string f) {
  const std::string_view text = f;
  std::size_t begin = 0;
  // Each step decodes one code point and advances `begin` only past a white one. For "  ab " the
  // forward walk stops at 2, the backward walk at 4, giving "ab".
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  // This catches both empty and all-white input, and it is what guarantees the backward walk a
  // non-white stop.
  if (begin == text.size()) return std::string();
  // A non-white character lies at `begin`, so the backward walk stops before reaching it.
  std::size_t end = text.size();
  for (;;) {
    std::size_t prev = end;
    if (!is_white_space(prev_code_point(text, prev))) break;
    end = prev;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string join_vpn_providers(const std::vector<std::string_view>& vpn_providers) {
  if (vpn_providers.empty()) return "none";
  std::string joined;
  for (std::string_view name : vpn_providers) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

void parse_release_line(std::string_view line, std::optional<std::string>& openwrt_release) {
  constexpr std::string_view key = "DISTRIB_RELEASE=";
  constexpr std::string_view quoted_key = "DISTRIB_RELEASE='";
  // For DISTRIB_RELEASE='1.2' the two loops leave 1.2. Both loops strip every repeat of the quoted
  // prefix and every trailing quote, not just one.
  if (!line.starts_with(key)) return;
  while (line.starts_with(quoted_key)) line.remove_prefix(quoted_key.size());
  while (line.ends_with('\'')) line.remove_suffix(1);
  openwrt_release = std::string(line);
}

std::optional<std::string> openwrt_release_from_text(std::string text) {
  // Trimming first means a final line feed yields no extra empty line; blank lines inside still
  // reach parse_release_line, which ignores them.
  const std::string releaseinfo = trimmed_copy(std::move(text));
  std::optional<std::string> openwrt_release;
  std::string_view rest = releaseinfo;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf == std::string_view::npos) {
      // The last line needs no carriage-return removal, since trimming already dropped any
      // trailing 0x0D.
      rest = {};
    } else {
      rest.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    parse_release_line(line, openwrt_release);
  }
  return openwrt_release;
}

}  // namespace fw
