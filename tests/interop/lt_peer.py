# One libtorrent session on one address, for the interop tests and bench/swarm.sh:
#   MODE(seed|get) TORRENT SAVE IP PORT [PEER_IP:PORT ...]
# Prints "ready" once its check is done, then dials the peers given; a get prints "done" and
# exits when its download completes.
import sys, time, libtorrent as lt
mode, torrent, save, ip, port = sys.argv[1:6]
ses = lt.session({'listen_interfaces': '%s:%s' % (ip, port), 'outgoing_interfaces': ip,
    'enable_dht': False, 'dht_bootstrap_nodes': '', 'enable_lsd': False,
    'enable_upnp': False, 'enable_natpmp': False, 'enable_ip_notifier': False,
    'enable_outgoing_utp': False, 'enable_incoming_utp': False})
atp = lt.add_torrent_params()
atp.ti = lt.torrent_info(torrent)
atp.save_path = save
atp.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
h = ses.add_torrent(atp)
checking = (lt.torrent_status.checking_files, lt.torrent_status.checking_resume_data)
while h.status().state in checking:
    time.sleep(0.05)
print('ready', flush=True)
for peer in sys.argv[6:]:
    peer_ip, peer_port = peer.rsplit(':', 1)
    h.connect_peer((peer_ip, int(peer_port)))
while mode == 'seed' or not h.status().is_seeding:
    time.sleep(0.05)
print('done', flush=True)
