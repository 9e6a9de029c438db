#pragma once
// The system proxy query of the platform layer. On Linux the system proxy is GNOME's
// (gsettings schema org.gnome.system.proxy): read_system_proxy (proxy.hpp) runs
// `gsettings list-recursively org.gnome.system.proxy` under kSystemProxyLimit and reads
// its listing; no gsettings, a failed run or a mode other than 'manual' means no proxy.

#include <chrono>
#include <string_view>

#include "zorvik/proxy.hpp"

namespace zorvik::platform {

inline constexpr std::chrono::milliseconds kSystemProxyLimit{5000};

// Reads the listing: in manual mode, http = "http://{host}:{port}" from the http entry,
// https from the https entry (else a copy of http), all = "socks5://{host}:{port}" from
// the socks entry; an entry needs a host and a port from 0 to 65535. The ignore list is
// not read. Nothing found: the empty EffectiveProxy (source direct).
EffectiveProxy parse_gnome_proxy(std::string_view listing);

}  // namespace zorvik::platform
