#pragma once

// What the executable says about itself (the desktop counterpart of a version block).
namespace host {
inline constexpr const char *kProductName = "Korvessa VPN";
inline constexpr const char *kCompanyName = "Korvessa";
inline constexpr const char *kFileDescription = "Korvessa VPN desktop client";
inline constexpr const char *kVersion = KORVESSA_VERSION; // 1.0.4+6
inline constexpr const char *kFileVersion = KORVESSA_FILE_VERSION; // 1.0.4.6
inline constexpr const char *kInternalName = "korvessa_vpn_app";
inline constexpr const char *kDesktopFileName = "korvessa-vpn";
} // namespace host
