// Turning file texts into report values: white-space trimming, the OpenWrt release, the providers' value.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// True for exactly the 25 code points of the Unicode White_Space property.
bool is_white_space(char32_t cp);

// `f` (valid UTF-8) without white space at either end; trimming steps over whole code points, so a
// character whose last byte happens to be 0x85 or 0xA0 is never cut.
std::string trimmed_copy(std::string f);

// Path prefix of the provider marker files; a provider is present when prefix + name is a regular file.
inline constexpr std::string_view vpn_provider_prefix = "/lib/talvo/mesh-vpn/provider/";

// The providers tested, in the order in which they are reported.
inline constexpr std::array<std::string_view, 3> potential_vpn_provides = {"wireguard", "fastd", "tunneldigger"};

// The present providers joined by ", ", or "none" when there is none.
std::string join_vpn_providers(const std::vector<std::string_view>& vpn_providers);

// Applies one line of the release file: a line beginning with "DISTRIB_RELEASE=" replaces
// `openwrt_release` with its value; any other line leaves it alone.
void parse_release_line(std::string_view line, std::optional<std::string>& openwrt_release);

// The OpenWrt release from the whole text of the release file: trimmed, cut into lines at each line
// feed (one carriage return before a removed line feed goes too), and the last qualifying line wins.
// Absent when no line qualifies.
std::optional<std::string> openwrt_release_from_text(std::string text);

}  // namespace fw
