#!/usr/bin/env python3
"""Writes flags.svg: the Peers page's country flags, one 16 x 11 cell each, side by side
in the order of the built-in flag list (peer/client_id.cpp). Simplified drawings made
for this program from plain shapes; every shape stays inside its own cell, so a cell can
be rendered alone by its view box.

Run from this folder: python3 make_strip.py > flags.svg
"""
import math

W, H = 16, 11

ORDER = ("AR AT AU AW BE BG BR CA CH CL CN CO CZ DE DK EE ES FI FR GR HK HR HU ID IE IL IN "
         "IS IT JP KR LT LU LV MA MG MX MY NL NO NZ PE PL PT RO RU SA SE SG SI SK TH TN TR "
         "TW UA UK US 00 YU ZA").split()


def rect(x, y, w, h, c):
    return f'<rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}" fill="{c}"/>'


def poly(points, c):
    return '<polygon points="%s" fill="%s"/>' % (
        " ".join(f"{x:.2f},{y:.2f}" for x, y in points), c)


def circle(cx, cy, r, c):
    return f'<circle cx="{cx:g}" cy="{cy:g}" r="{r:g}" fill="{c}"/>'


def star(cx, cy, r, c, points=5, inner=0.4):
    pts = []
    for i in range(points * 2):
        a = -math.pi / 2 + i * math.pi / points
        rr = r if i % 2 == 0 else r * inner
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    return poly(pts, c)


def hstripes(colours, weights=None):
    weights = weights or [1] * len(colours)
    total, y, out = sum(weights), 0.0, []
    for c, w in zip(colours, weights):
        h = H * w / total
        out.append(rect(0, round(y, 3), W, round(h, 3) + 0.01, c))
        y += h
    return out


def vstripes(colours, weights=None):
    weights = weights or [1] * len(colours)
    total, x, out = sum(weights), 0.0, []
    for c, w in zip(colours, weights):
        ww = W * w / total
        out.append(rect(round(x, 3), 0, round(ww, 3) + 0.01, H, c))
        x += ww
    return out


def nordic(bg, cross, inner=None):
    out = [rect(0, 0, W, H, bg), rect(0, 4, W, 3, cross), rect(4, 0, 3, H, cross)]
    if inner:
        out += [rect(0, 4.9, W, 1.2, inner), rect(4.9, 0, 1.2, H, inner)]
    return out


def union(x, y, w, h):
    """The union design in the rectangle (x, y, w, h), from polygons only."""
    def band(t):
        # |y - x*h/w| < t inside the rectangle, and its mirror image.
        a = [(0, 0), (2 * t * w / h, 0), (w, h - t), (w, h), (w - 2 * t * w / h, h), (0, t)]
        b = [(w - px, py) for px, py in a]
        return [[(x + px, y + py) for px, py in p] for p in (a, b)]
    out = [rect(x, y, w, h, "#012169")]
    out += [poly(p, "#ffffff") for p in band(h * 0.12)]
    out += [poly(p, "#c8102e") for p in band(h * 0.05)]
    out += [rect(x, y + h * 0.36, w, h * 0.28, "#ffffff"), rect(x + w / 2 - h * 0.14, y, h * 0.28, h, "#ffffff")]
    out += [rect(x, y + h * 0.42, w, h * 0.16, "#c8102e"), rect(x + w / 2 - h * 0.08, y, h * 0.16, h, "#c8102e")]
    return out


def crescent(cx, cy, r, c, bg, shift):
    return [circle(cx, cy, r, c), circle(cx + shift, cy, r * 0.8, bg)]


RED, WHITE, BLUE, GREEN, YELLOW, BLACK = "#d52b1e", "#ffffff", "#0033a0", "#009a44", "#ffcd00", "#000000"

FLAGS = {
    "AR": hstripes(["#74acdf", WHITE, "#74acdf"]) + [circle(8, 5.5, 1.3, "#f6b40e")],
    "AT": hstripes(["#ed2939", WHITE, "#ed2939"]),
    "AU": [rect(0, 0, W, H, "#012169")] + union(0, 0, 8, 5.5) + [
        star(4, 8.3, 1.5, WHITE, 7), star(12, 2.2, 0.8, WHITE, 7), star(10, 5, 0.8, WHITE, 7),
        star(14, 4.6, 0.8, WHITE, 7), star(12, 9, 0.9, WHITE, 7)],
    "AW": [rect(0, 0, W, H, "#418fde"), rect(0, 7, W, 0.7, "#f9d616"), rect(0, 8.4, W, 0.7, "#f9d616"),
           star(2.6, 2.6, 1.8, "#ef3340", 4, 0.3)],
    "BE": vstripes([BLACK, "#fdda24", "#ef3340"]),
    "BG": hstripes([WHITE, "#00966e", "#d62612"]),
    "BR": [rect(0, 0, W, H, "#009b3a"), poly([(1.5, 5.5), (8, 1), (14.5, 5.5), (8, 10)], "#fedf00"),
           circle(8, 5.5, 2.5, "#002776")],
    "CA": vstripes(["#d80621", WHITE, "#d80621"], [1, 2, 1]) + [star(8, 5.3, 2.6, "#d80621", 5, 0.5),
                                                             rect(7.7, 6.5, 0.6, 2.5, "#d80621")],
    "CH": [rect(0, 0, W, H, "#da291c"), rect(5, 4.4, 6, 2.2, WHITE), rect(6.9, 2.5, 2.2, 6, WHITE)],
    "CL": [rect(0, 0, W, 5.5, WHITE), rect(0, 5.5, W, 5.5, "#d52b1e"), rect(0, 0, 5.5, 5.5, "#0039a6"),
           star(2.75, 2.75, 1.6, WHITE)],
    "CN": [rect(0, 0, W, H, "#de2910"), star(3, 3, 2, "#ffde00"), star(6, 1.2, 0.6, "#ffde00"),
           star(7, 2.5, 0.6, "#ffde00"), star(7, 4, 0.6, "#ffde00"), star(6, 5.2, 0.6, "#ffde00")],
    "CO": hstripes(["#fcd116", "#003893", "#ce1126"], [2, 1, 1]),
    "CZ": [rect(0, 0, W, 5.5, WHITE), rect(0, 5.5, W, 5.5, "#d7141a"), poly([(0, 0), (8, 5.5), (0, 11)], "#11457e")],
    "DE": hstripes([BLACK, "#dd0000", "#ffce00"]),
    "DK": nordic("#c8102e", WHITE),
    "EE": hstripes(["#0072ce", BLACK, WHITE]),
    "ES": hstripes(["#aa151b", "#f1bf00", "#aa151b"], [1, 2, 1]) + [rect(3.5, 4, 1.6, 3, "#aa151b")],
    "FI": nordic(WHITE, "#002f6c"),
    "FR": vstripes(["#0055a4", WHITE, "#ef4135"]),
    "GR": hstripes(["#0d5eaf", WHITE] * 4 + ["#0d5eaf"]) + [
        rect(0, 0, 6.1, 6.1, "#0d5eaf"), rect(0, 2.45, 6.1, 1.2, WHITE), rect(2.45, 0, 1.2, 6.1, WHITE)],
    "HK": [rect(0, 0, W, H, "#de2910"), star(8, 5.5, 3, WHITE, 5, 0.45), circle(8, 5.5, 0.6, "#de2910")],
    "HR": hstripes(["#ff0000", WHITE, "#171796"]) + [
        rect(6.5, 3, 3, 3.6, WHITE), rect(6.5, 3, 1, 1.2, "#ff0000"), rect(8.5, 3, 1, 1.2, "#ff0000"),
        rect(7.5, 4.2, 1, 1.2, "#ff0000"), rect(6.5, 5.4, 1, 1.2, "#ff0000"), rect(8.5, 5.4, 1, 1.2, "#ff0000")],
    "HU": hstripes(["#ce2939", WHITE, "#477050"]),
    "ID": hstripes(["#ff0000", WHITE]),
    "IE": vstripes(["#169b62", WHITE, "#ff883e"]),
    "IL": [rect(0, 0, W, H, WHITE), rect(0, 1.2, W, 1.4, "#0038b8"), rect(0, 8.4, W, 1.4, "#0038b8"),
           star(8, 5.5, 2.2, "#0038b8", 6, 0.6), star(8, 5.5, 1.3, WHITE, 6, 0.6)],
    "IN": hstripes(["#ff9933", WHITE, "#138808"]) + [circle(8, 5.5, 1.4, "#000080"), circle(8, 5.5, 0.9, WHITE),
                                                     circle(8, 5.5, 0.35, "#000080")],
    "IS": nordic("#02529c", WHITE, "#dc1e35"),
    "IT": vstripes(["#009246", WHITE, "#ce2b37"]),
    "JP": [rect(0, 0, W, H, WHITE), circle(8, 5.5, 3.2, "#bc002d")],
    "KR": [rect(0, 0, W, H, WHITE), circle(8, 5.5, 2.8, "#0047a0"),
           poly([(5.2, 5.5)] + [(8 + 2.8 * math.cos(a / 10 * math.pi), 5.5 - 2.8 * math.sin(a / 10 * math.pi))
                                for a in range(0, 11)], "#cd2e3a"),
           rect(1.5, 1.5, 2, 0.6, BLACK), rect(12.5, 1.5, 2, 0.6, BLACK),
           rect(1.5, 8.9, 2, 0.6, BLACK), rect(12.5, 8.9, 2, 0.6, BLACK)],
    "LT": hstripes(["#fdb913", "#006a44", "#c1272d"]),
    "LU": hstripes(["#ed2939", WHITE, "#00a1de"]),
    "LV": hstripes(["#9e3039", WHITE, "#9e3039"], [2, 1, 2]),
    "MA": [rect(0, 0, W, H, "#c1272d"), star(8, 5.7, 3, "#006233", 5, 0.38)],
    "MG": [rect(0, 0, W, 5.5, "#fc3d32"), rect(0, 5.5, W, 5.5, "#007e3a"), rect(0, 0, 5.3, H, WHITE)],
    "MX": vstripes(["#006847", WHITE, "#ce1126"]) + [circle(8, 5.5, 1.3, "#8c5a2b")],
    "MY": hstripes(["#cc0001", WHITE] * 7) + [rect(0, 0, 8, 6.3, "#010066")] + crescent(
        3, 3.15, 2.2, "#ffcc00", "#010066", 0.8) + [star(6, 3.15, 1.3, "#ffcc00", 7)],
    "NL": hstripes(["#ae1c28", WHITE, "#21468b"]),
    "NO": nordic("#ba0c2f", WHITE, "#00205b"),
    "NZ": [rect(0, 0, W, H, "#012169")] + union(0, 0, 8, 5.5) + [
        star(12, 2.3, 1, "#c8102e"), star(10.3, 5, 1, "#c8102e"), star(13.8, 4.6, 1, "#c8102e"),
        star(12, 8.6, 1.1, "#c8102e")],
    "PE": vstripes(["#d91023", WHITE, "#d91023"]),
    "PL": hstripes([WHITE, "#dc143c"]),
    "PT": vstripes(["#046a38", "#da291c"], [2, 3]) + [circle(6.4, 5.5, 2.2, "#ffe900"), circle(6.4, 5.5, 1.3, "#da291c"),
                                                     rect(5.8, 4.6, 1.2, 1.8, WHITE)],
    "RO": vstripes(["#002b7f", "#fcd116", "#ce1126"]),
    "RU": hstripes([WHITE, "#0039a6", "#d52b1e"]),
    "SA": [rect(0, 0, W, H, "#006c35"), rect(3.5, 3, 9, 1.2, WHITE), rect(4.5, 4.8, 7, 0.8, WHITE),
           rect(3.5, 7.5, 9, 0.7, WHITE)],
    "SE": nordic("#006aa7", "#fecc00"),
    "SG": [rect(0, 0, W, 5.5, "#ef3340"), rect(0, 5.5, W, 5.5, WHITE)] + crescent(3, 2.75, 2, WHITE, "#ef3340", 0.9) + [
        star(5.6, 1.5, 0.5, WHITE), star(4.5, 2.6, 0.5, WHITE), star(6.7, 2.6, 0.5, WHITE),
        star(5, 3.9, 0.5, WHITE), star(6.2, 3.9, 0.5, WHITE)],
    "SI": hstripes([WHITE, "#005da4", "#ed1c24"]) + [poly([(3, 1.8), (6, 1.8), (6, 4.5), (4.5, 6), (3, 4.5)], "#005da4")],
    "SK": hstripes([WHITE, "#0b4ea2", "#ee1c25"]) + [
        poly([(3.5, 2), (7.5, 2), (7.5, 6.5), (5.5, 8.6), (3.5, 6.5)], WHITE),
        poly([(3.9, 2.4), (7.1, 2.4), (7.1, 6.3), (5.5, 8), (3.9, 6.3)], "#ee1c25"),
        rect(5.2, 3, 0.6, 4.2, WHITE), rect(4.3, 4, 2.4, 0.5, WHITE)],
    "TH": hstripes(["#a51931", WHITE, "#2d2a4a", WHITE, "#a51931"], [1, 1, 2, 1, 1]),
    "TN": [rect(0, 0, W, H, "#e70013"), circle(8, 5.5, 3, WHITE)] + crescent(8, 5.5, 2.2, "#e70013", WHITE, 0.7) + [
        star(8.7, 5.5, 1.1, "#e70013")],
    "TR": [rect(0, 0, W, H, "#e30a17")] + crescent(6, 5.5, 2.8, WHITE, "#e30a17", 0.8) + [star(9.4, 5.5, 1.3, WHITE)],
    "TW": [rect(0, 0, W, H, "#fe0000"), rect(0, 0, 8, 5.5, "#000095"), star(4, 2.75, 2, WHITE, 12, 0.6),
           circle(4, 2.75, 0.9, "#000095"), circle(4, 2.75, 0.7, WHITE)],
    "UA": hstripes(["#0057b7", "#ffd700"]),
    "UK": union(0, 0, W, H),
    "US": hstripes(["#b22234", WHITE] * 6 + ["#b22234"]) + [rect(0, 0, 6.4, 5.9, "#3c3b6e")] + [
        circle(0.9 + 1.1 * i + (0.55 if j % 2 else 0), 0.8 + 1.1 * j, 0.3, WHITE)
        for j in range(5) for i in range(5 if j % 2 else 6)],
    # No country: a plain grey flag with a white ring.
    "00": [rect(0, 0, W, H, "#9aa0a6"), circle(8, 5.5, 3, WHITE), circle(8, 5.5, 2.2, "#9aa0a6")],
    "YU": hstripes(["#0c4076", WHITE, "#c6363c"]) + [star(8, 5.6, 3, "#c6363c", 5, 0.45)],
    "ZA": [rect(0, 0, W, 5.5, "#de3831"), rect(0, 5.5, W, 5.5, "#002395"),
           poly([(0, 0), (2.5, 0), (8, 3.9), (W, 3.9), (W, 7.1), (8, 7.1), (2.5, 11), (0, 11)], WHITE),
           poly([(0, 0.9), (1.3, 0), (7.6, 4.5), (W, 4.5), (W, 6.5), (7.6, 6.5), (1.3, 11), (0, 10.1)], "#007a4d"),
           poly([(0, 2.4), (4.5, 5.5), (0, 8.6)], "#ffb612"), poly([(0, 3.3), (3.3, 5.5), (0, 7.7)], BLACK)],
}


def main():
    assert len(ORDER) == 61 and set(ORDER) == set(FLAGS)
    print(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W * len(ORDER)}" height="{H}" '
          f'viewBox="0 0 {W * len(ORDER)} {H}">')
    for i, code in enumerate(ORDER):
        print(f'<g id="{code}" transform="translate({i * W} 0)">' + "".join(FLAGS[code]) + "</g>")
    print("</svg>")


if __name__ == "__main__":
    main()
