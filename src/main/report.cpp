// Gathering the seven report values from the filesystem, and printing the report.
#include "main/report.h"

#include <string_view>
#include <utility>
#include <vector>

#include "main/lookups.h"
#include "main/metadata.h"
#include "main/output.h"

namespace fw {

namespace {

// A metadata file's trimmed text, or nothing when it cannot be read as text.
std::optional<std::string> trimmed_file(const squashfs::Filesystem& read_filesystem, std::string_view fullpath) {
  // A missing, unreadable or non-UTF-8 file becomes nothing, which the report prints as "n/a".
  std::optional<std::string> text = read_file_to_string(read_filesystem, fullpath);
  if (!text) return std::nullopt;
  return trimmed_copy(std::move(*text));
}

std::string find_vpn_providers(const squashfs::Filesystem& read_filesystem) {
  std::vector<std::string_view> vpn_providers;
  for (std::string_view name : potential_vpn_provides) {
    // For "fastd" the path is "/lib/talvo/mesh-vpn/provider/fastd". Found providers keep the
    // array's order, whatever the order of the filesystem's entries.
    std::string fullpath = std::string(vpn_provider_prefix) + std::string(name);
    if (file_exists(read_filesystem, fullpath)) vpn_providers.push_back(name);
  }
  return join_vpn_providers(vpn_providers);
}

std::optional<std::string> find_openwrt_release(const squashfs::Filesystem& read_filesystem) {
  // No trimming here, since openwrt_release_from_text trims. A missing file and a file without a
  // DISTRIB_RELEASE line both end as "n/a".
  std::optional<std::string> text = read_file_to_string(read_filesystem, "/etc/openwrt_release");
  if (!text) return std::nullopt;
  return openwrt_release_from_text(std::move(*text));
}

// A present but empty value, such as a file of only white space, prints as an empty value,
// distinct from "n/a".
std::string maybe_info(std::optional<std::string> x) { return x ? std::move(*x) : std::string("n/a"); }

void print_line(std::string_view label, std::string_view value) {
  // The whole line is built first, so each report line goes out through a single print call.
  std::string line;
  line.reserve(label.size() + value.size() + 1);
  line += label;
  line += value;
  line += '\n';
  print(line);
}

}  // namespace

// The order of the look-ups is fixed: release, version, site, branch, marker, providers, OpenWrt.
ReportValues gather_report_values(const squashfs::Filesystem& read_filesystem) {
  // Every look-up scans the whole entry list anew; nothing is cached between them.
  ReportValues values;
  values.talvo_release = trimmed_file(read_filesystem, "/lib/talvo/release");
  values.talvo_version = trimmed_file(read_filesystem, "/lib/talvo/talvo-version");
  values.site_version = trimmed_file(read_filesystem, "/lib/talvo/site-version");
  values.autoupdater_default_branch = trimmed_file(read_filesystem, "/lib/talvo/autoupdater/default_branch");
  // Only the marker's presence counts; its content is never read, so even an empty file means
  // true.
  values.autoupdater_default_enabled = file_exists(read_filesystem, "/lib/talvo/autoupdater/default_enabled");
  values.vpn_providers_str = find_vpn_providers(read_filesystem);
  values.openwrt_release = find_openwrt_release(read_filesystem);
  return values;
}

// The printed order differs from the gathering order: the version comes before the release.
void print_report(ReportValues values) {
  print_line("openwrt-release: ", maybe_info(std::move(values.openwrt_release)));
  print_line("talvo-version: ", maybe_info(std::move(values.talvo_version)));
  print_line("talvo-release: ", maybe_info(std::move(values.talvo_release)));
  print_line("site-version: ", maybe_info(std::move(values.site_version)));
  // This value is never absent: "none" stands for no marker found.
  print_line("vpn-providers: ", values.vpn_providers_str);
  print_line("autoupdater-default-branch: ", maybe_info(std::move(values.autoupdater_default_branch)));
  print(values.autoupdater_default_enabled ? "autoupdater-default-enabled: true\n"
                                           : "autoupdater-default-enabled: false\n");
}

}  // namespace fw
