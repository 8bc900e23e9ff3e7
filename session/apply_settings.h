// Pushing the settings into the running engine, and the weekly scheduler.
//
// The settings variables (session/settings.h) are written by the front end; most engine
// code reads them as it runs. apply_settings is the point where the rest takes effect: the
// proxy, the listening address, the scheduler's limits and queue places, the IP filter.
// It runs at start-up, after the preferences change, when the scheduler changes its cell
// and on the automation request that asks for it.
#pragma once

#include <cstdint>

#include "platform/local_time.h"

namespace ke {

struct Settings;

// The scheduler cell in effect: 0 full speed, 1 limited (sched_ul_rate and sched_dl_rate
// replace the global limits), 2 turned off (limited, and the queue gets no places, so
// every torrent that is not force-started stops). Set by apply_settings; engine lock.
extern uint8_t scheduler_cell_in_effect;

// The cell for a local time: 0 while the scheduler is off, else the table entry of the
// hour, Monday in row 0 and Sunday in row 6. Values above 2 count as 0.
// net.bind_ip as an address (host order), 0 when empty or not a dotted quad.
[[nodiscard]] uint32_t bind_ip_setting(const Settings& s);
// The network's settings: low-CPU mode, the local address of outgoing connections, the
// proxy. Engine lock held (or the network thread not yet running).
void push_net_settings(const Settings& s);

[[nodiscard]] uint8_t scheduler_cell(const Settings& s, const LocalTime& when);

// Upload slots per torrent: max(1, min(ul_slots_per_torrent - 1, max_ul_rate / 3, or 20
// when max_ul_rate is 0)).
[[nodiscard]] uint32_t upload_slots_per_torrent(const Settings& s);

// Pushes every setting into the engine with `cell` as the scheduler cell. Takes the engine
// lock. The listening socket is reopened when net.bind_ip or bind_port (when not 0)
// differs from the one in use.
void apply_settings(uint8_t cell);

}  // namespace ke
