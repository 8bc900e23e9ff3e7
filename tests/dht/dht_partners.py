#!/usr/bin/python3
# A small DHT of libtorrent nodes on loopback for the DHT interop tests.
#
#   dht_partners.py BASE_PORT SECONDS [seed|fetch TORRENT SAVE_DIR]
#   dht_partners.py make FILE TORRENT
#
# Starts four nodes on 127.0.0.2 ... 127.0.0.5 (UDP and TCP port BASE_PORT + i), each
# bootstrapping from the first, and prints "READY". Ends after SECONDS, or when stdin
# closes.
#
# Without a mode the third node adds the torrent whose info-hash is
# SHA-1("dht-interop-seeded") (a magnet link: it announces itself through the DHT, again
# every two seconds), and every two seconds the fourth node asks the DHT for the peers of
# SHA-1("dht-interop-ours"); each peer found is printed as "FOUND ip:port".
#
# "seed": the third node seeds TORRENT from SAVE_DIR ("READY" once its data is checked) and
# announces it every two seconds. "fetch": the third node downloads TORRENT into SAVE_DIR,
# finding peers through the DHT alone, and prints "DONE" when it has every piece.
#
# "make" writes a .torrent without trackers for FILE (256 KiB pieces) and exits.
import hashlib
import os
import select
import sys
import tempfile
import time

import libtorrent as lt

if sys.argv[1] == "make":
    fs = lt.file_storage()
    lt.add_files(fs, sys.argv[2])
    ct = lt.create_torrent(fs, 256 * 1024)
    lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(sys.argv[2])))
    with open(sys.argv[3], "wb") as f:
        f.write(lt.bencode(ct.generate()))
    sys.exit(0)

base = int(sys.argv[1])
seconds = float(sys.argv[2])
mode = sys.argv[3] if len(sys.argv) > 5 else None
seeded = hashlib.sha1(b"dht-interop-seeded").hexdigest()
ours = lt.sha1_hash(hashlib.sha1(b"dht-interop-ours").digest())

nodes = []
for i in range(4):
    ip = "127.0.0.%d" % (2 + i)
    nodes.append(lt.session({
        "listen_interfaces": "%s:%d" % (ip, base + i),
        "outgoing_interfaces": ip,
        "enable_dht": True,
        "dht_bootstrap_nodes": "127.0.0.2:%d" % base,
        "dht_restrict_routing_ips": False,
        "dht_restrict_search_ips": False,
        "dht_ignore_dark_internet": False,
        "dht_prefer_verified_node_ids": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_ip_notifier": False,
        "enable_outgoing_utp": False,
        "enable_incoming_utp": False,
        "alert_mask": lt.alert.category_t.all_categories,
    }))
for n in nodes[1:]:
    n.add_dht_node(("127.0.0.2", base))

if mode:
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(sys.argv[4])
    params.save_path = sys.argv[5]
else:
    params = lt.parse_magnet_uri("magnet:?xt=urn:btih:" + seeded)
    params.save_path = tempfile.mkdtemp()
torrent = nodes[2].add_torrent(params)
if mode == "seed":
    limit = time.time() + 30
    while not torrent.status().is_seeding and time.time() < limit:
        time.sleep(0.1)
print("READY", flush=True)

found = set()
done = False
end = time.time() + seconds
next_round = 0
while time.time() < end:
    if select.select([sys.stdin], [], [], 0)[0] and not sys.stdin.read(1):
        break
    if time.time() >= next_round:
        next_round = time.time() + 2
        torrent.force_dht_announce()
        if not mode:
            nodes[3].dht_get_peers(ours)
    if mode == "fetch" and not done and torrent.status().is_seeding:
        done = True
        print("DONE", flush=True)
    for n in nodes:
        for a in n.pop_alerts():
            if isinstance(a, lt.dht_get_peers_reply_alert) and a.info_hash == ours:
                for p in a.peers():
                    text = "%s:%d" % p
                    if text not in found:
                        found.add(text)
                        print("FOUND", text, flush=True)
    time.sleep(0.1)
