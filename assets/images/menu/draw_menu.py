#!/usr/bin/env python3
"""Writes the menu pictures (*.svg beside this script) and ../menu.manifest.

Resting looks of controls live inside the backgrounds and panels, their lit looks are separate
pictures drawn over them at the same place, so both come from one table here: change a control
once and both stay pixel-aligned. Run it after editing: python3 draw_menu.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = "#1d2b3a"  # outline of every object
TEXT_DARK = "#2a1a0c"
CREAM = "#fff6df"
PAPER_MATTE = "#fbf0d8"  # average of the panel paper, behind help pages
DIALOG_MATTE = "#5c7ebe"  # the dialog board around the check box

# Gradients shared by all files; each file carries only the ones it uses.
GRADIENTS = {
    "wood": ("#c48e58", "#93623a"),
    "woodDark": ("#8f5e36", "#6b4424"),
    "woodFrame": ("#a97342", "#7b4f2b"),
    "lit": ("#fff6b0", "#ffd200"),
    "paper": ("#fffaf0", "#f5e4bf"),
    "field": ("#ffffff", "#eef6fb"),
    "sky": ("#8fd3ff", "#e6f7ff"),
    "water": ("#3ba7e0", "#1e6fa8"),
    "title": ("#ffe466", "#ff9a1f"),
    "dialog": ("#6287c6", "#597bbb"),
    "hills": ("#6cbf5a", "#3f8f45"),
    "forest": ("#3f9a4a", "#2a6e38"),
    "sun": ("#fff6b0", "#ffd200"),
    "gold": ("#ffe27a", "#d99a1f"),
    "boat": ("#b5743f", "#7a4a24"),
    "iron": ("#c9cfd6", "#7d8894"),
    "rust": ("#c98a55", "#8a4f2a"),
    "glass": ("#e9f8ff", "#a9dcf5"),
    "leaf": ("#7ccf6e", "#3f9a4a"),
    "reed": ("#8fc95a", "#4f8f2f"),
    "dark": ("#33475c", "#1c2836"),
    "fish1": ("#8fd16f", "#3f8f3a"),
    "fish2": ("#f2f6f9", "#9fb0bd"),
    "fish3": ("#ffe27a", "#d99a1f"),
    "fish4": ("#e3b06a", "#8a5a2a"),
    "fish5": ("#c49a68", "#6e4a2a"),
    "fish6": ("#b7c6a6", "#5d6e55"),
    "fish7": ("#7d8390", "#2f3440"),
    "fish8": ("#f0d59c", "#b8935a"),
    "fish9": ("#a3a85a", "#4a5a2a"),
    "fish10": ("#9fc57a", "#4a6e3a"),
    "boot": ("#94653e", "#5a3a1e"),
}


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Svg:
    def __init__(self, w, h, title):
        self.w, self.h, self.title = w, h, title
        self.body = []
        self.used = set()
        self.symbols = {}

    def g(self, name):
        """Reference to a shared gradient, emitted into this file's defs."""
        self.used.add(name)
        return f"url(#{name})"

    def add(self, *parts):
        self.body.extend(parts)

    def symbol(self, sid, content):
        self.symbols[sid] = content

    def text(self):
        defs = []
        for name in sorted(self.used):
            a, b = GRADIENTS[name]
            defs.append(f'    <linearGradient id="{name}" x1="0" y1="0" x2="0" y2="1">'
                        f'<stop offset="0" stop-color="{a}"/><stop offset="1" stop-color="{b}"/>'
                        f"</linearGradient>")
        for sid, content in self.symbols.items():
            defs.append(f'    <g id="{sid}">\n{content}\n    </g>')
        head = (f'<svg xmlns="http://www.w3.org/2000/svg" '
                f'xmlns:xlink="http://www.w3.org/1999/xlink" width="{self.w}" height="{self.h}" '
                f'viewBox="0 0 {self.w} {self.h}">\n  <title>{esc(self.title)}</title>\n')
        d = "  <defs>\n" + "\n".join(defs) + "\n  </defs>\n" if defs else ""
        return head + d + "\n".join("  " + p for p in self.body) + "\n</svg>\n"

    def save(self, stem):
        with open(os.path.join(HERE, stem + ".svg"), "w", encoding="utf-8") as f:
            f.write(self.text())


def txt(x, y, s, size, fill=TEXT_DARK, anchor="start", weight="bold", family="Comfortaa",
        extra=""):
    return (f'<text x="{x}" y="{y}" font-family="{family}" font-size="{size}" '
            f'font-weight="{weight}" fill="{fill}" text-anchor="{anchor}"{extra}>{esc(s)}</text>')


def outlined_text(x, y, s, size, fill, stroke=OUT, width=4, anchor="middle"):
    """Big lettering with a dark rim, drawn as rim first so the rim stays outside the fill."""
    rim = (f' stroke="{stroke}" stroke-width="{width}" stroke-linejoin="round"')
    return [txt(x, y, s, size, stroke, anchor, extra=rim), txt(x, y, s, size, fill, anchor)]


# ---------------------------------------------------------------- controls

class Control:
    """A clickable control: its lit picture is drawn at (x, y); the resting look sits there in
    the screen's background."""

    def __init__(self, name, x, y, w, h, label, style="wood", size=None, spacing=None):
        self.name, self.x, self.y, self.w, self.h = name, x, y, w, h
        self.label, self.style = label, style
        # Strips no higher than 19 pixels: their hit areas are fixed, so the label takes nearly
        # the whole height, a little letter spacing and darker wood without a shadow, which
        # blurs letters this small.
        self.strip = h <= 19
        self.size = size or {17: 15, 19: 16, 25: 15, 26: 15, 27: 16, 44: 24}.get(h, 16)
        self.spacing = spacing if spacing is not None else (0.5 if self.strip else 0)


def control_shape(svg, c, ox, oy, lit):
    """Shape and label of control c with its top-left corner at (ox, oy)."""
    fill = svg.g("lit") if lit else svg.g("woodDark" if c.strip else "wood")
    x0, y0, w, h = ox + 1, oy + 1, c.w - 2, c.h - 2
    out = []
    if c.style == "arrow":
        tip = h // 2 + 2
        pts = (f"{x0},{y0 + h / 2} {x0 + tip},{y0} {x0 + w - 4},{y0} {x0 + w},{y0 + 4} "
               f"{x0 + w},{y0 + h - 4} {x0 + w - 4},{y0 + h} {x0 + tip},{y0 + h}")
        out.append(f'<polygon points="{pts}" fill="{fill}" stroke="{OUT}" stroke-width="2" '
                   f'stroke-linejoin="round"/>')
        cx = x0 + tip + (w - tip) / 2
    else:
        r = min(12, h // 2 - 1) if c.style == "sign" else min(8, h // 2 - 1)
        out.append(f'<rect x="{x0}" y="{y0}" width="{w}" height="{h}" rx="{r}" fill="{fill}" '
                   f'stroke="{OUT}" stroke-width="2"/>')
        cx = ox + c.w / 2
    if c.style == "sign":
        # planks of the signboard and two nails: the boards look hung, not printed
        grain = "#e8b400" if lit else "#7e532f"
        out.append(f'<path d="M{x0 + 16} {y0 + 6} h60 M{x0 + w - 90} {y0 + h - 5} h70" '
                   f'stroke="{grain}" stroke-width="1.5" stroke-linecap="round" fill="none"/>')
        for nx in (x0 + 10, x0 + w - 10):
            out.append(f'<circle cx="{nx}" cy="{y0 + h / 2}" r="3" fill="#8c96a3" '
                       f'stroke="{OUT}" stroke-width="1"/>')
    if lit:
        # the glow: a bright rim just inside the outline
        if c.style != "arrow":
            r = min(12, h // 2 - 1) if c.style == "sign" else min(8, h // 2 - 1)
            out.append(f'<rect x="{x0 + 2}" y="{y0 + 2}" width="{w - 4}" height="{h - 4}" '
                       f'rx="{max(r - 2, 1)}" fill="none" stroke="#ffffff" stroke-opacity="0.8" '
                       f'stroke-width="1.5"/>')
    base = oy + c.h / 2 + c.size * 0.36
    extra = f' letter-spacing="{c.spacing}"' if c.spacing else ""
    if lit:
        out.append(txt(cx, base, c.label, c.size, TEXT_DARK, "middle", extra=extra))
    else:
        if not c.strip:
            out.append(txt(cx, base + 1, c.label, c.size, "#4a2c14", "middle"))
        out.append(txt(cx, base, c.label, c.size, CREAM, "middle", extra=extra))
    return out


def write_lit(c):
    svg = Svg(c.w, c.h, f"{c.label}: lit")
    svg.add(*control_shape(svg, c, 0, 0, True))
    svg.save(c.name)


MAIN_Y = {"MP": 177, "Start": 226, "Opt": 272, "HScores": 322, "Help": 370, "Visit": 419,
          "Exit": 468}
MAIN_LABEL = {"MP": "Мультиплеер", "Start": "Новая игра", "Opt": "Настройки",
              "HScores": "Рекорды", "Help": "Помощь", "Visit": "Другие игры", "Exit": "Выход"}
MAIN = [Control(n, 261, y, 278, 44, MAIN_LABEL[n], "sign") for n, y in MAIN_Y.items()]

OPTIONS = [
    Control("Win", 301, 230, 90, 19, "Окно"),
    Control("Full", 447, 230, 144, 19, "Полный экран"),
    Control("On", 301, 278, 35, 19, "Вкл", size=14, spacing=0),
    Control("Off", 391, 278, 44, 19, "Выкл", size=14, spacing=0),
    Control("OptBack", 33, 462, 113, 27, "Назад", "arrow"),
]
OPTIONS_REPEAT = [Control("On", 301, 326, 35, 19, "Вкл", size=14, spacing=0),
                  Control("Off", 391, 326, 44, 19, "Выкл", size=14, spacing=0)]
HSCR_BACK = Control("HScrBack", 30, 504, 116, 26, "Назад", "arrow")
HISCORES = [
    Control("Clear", 41, 465, 181, 19, "Очистить"),
    Control("World", 373, 465, 262, 19, "Мировые рекорды"),
    HSCR_BACK,
]
HELP = [
    Control("Previos", 40, 465, 160, 17, "‹ Предыдущая", size=14),
    Control("Next", 501, 465, 120, 17, "Следующая ›", size=14),
]
HELP_BACK = Control("HScrBack", 37, 505, 116, 26, "Назад", "arrow")
BACK_MP = Control("BackMP", 68, 498, 140, 27, "Назад", "arrow")
LOBBY = [
    Control("BCreate", 50, 186, 220, 27, "Создать игру"),
    Control("BJoin", 50, 233, 220, 27, "Присоединиться"),
    Control("BUpdate", 321, 459, 140, 27, "Обновить"),
    Control("BDirect", 638, 457, 140, 27, "По адресу IP", size=15),
    BACK_MP,
]
ROOM = [
    Control("BStart", 51, 185, 220, 27, "Старт"),
    Control("BReady", 51, 235, 220, 27, "Готов"),
    Control("BRndCnt", 321, 456, 200, 27, "Уровней:"),
]


# ---------------------------------------------------------------- little pictures

def fish_group(svg, kind, cx, cy, facing=1):
    """One of the ten fish, facing right, centred on (cx, cy)."""
    L, H, fin = {1: (60, 26, "#f07a3a"), 2: (56, 22, "#e84a3a"), 3: (48, 32, "#e0952a"),
                 4: (60, 36, "#9b7b5a"), 5: (44, 20, "#8a6a44"), 6: (74, 24, "#7d8c6e"),
                 7: (88, 30, "#3b404c"), 8: (62, 30, "#c9a46a"), 9: (104, 14, "#6e7a3a"),
                 10: (112, 22, "#5f8a4a")}[kind]
    grad = svg.g(f"fish{kind}")
    s = f'stroke="{OUT}" stroke-width="2" stroke-linejoin="round"'
    p = []
    nose, tb = L / 2, -L / 2 + (L * 0.18 if kind != 9 else 6)
    ry = H / 2
    tail_l = L * 0.2 if kind != 9 else 8
    if kind == 8:  # flounder: a flat oval lying on the bottom
        p.append(f'<path d="M{nose - 6} 0 l10 -8 v16 z" fill="{fin}" {s}/>')
        p.append(f'<ellipse cx="0" cy="0" rx="{L / 2 - 4}" ry="{ry}" fill="{grad}" {s}/>')
        p.append(f'<path d="M{-L / 2 + 8} -{ry - 4} Q0 -{ry + 6} {L / 2 - 10} -{ry - 4}" '
                 f'fill="none" stroke="{fin}" stroke-width="3" stroke-dasharray="2 3"/>')
        for dx, dy in ((-12, 4), (-2, -4), (8, 6), (-18, -3)):
            p.append(f'<circle cx="{dx}" cy="{dy}" r="2.2" fill="#9a7440"/>')
        for ex in (L / 2 - 18, L / 2 - 9):
            p.append(f'<circle cx="{ex}" cy="-5" r="4" fill="#fff" stroke="{OUT}" '
                     f'stroke-width="1.5"/><circle cx="{ex + 1}" cy="-5" r="2" fill="{OUT}"/>')
        return f'<g transform="translate({cx} {cy}) scale({facing} 1)">' + "".join(p) + "</g>"
    # tail
    if kind == 9:
        p.append(f'<path d="M{tb + 2} 0 Q{tb - 6} -6 {tb - tail_l} -2 Q{tb - 6} 4 {tb + 2} 0 z" '
                 f'fill="{fin}" {s}/>')
    else:
        p.append(f'<path d="M{tb + 4} 0 L{tb - tail_l} -{ry * 0.9} Q{tb - tail_l * 0.5} 0 '
                 f'{tb - tail_l} {ry * 0.9} z" fill="{fin}" {s}/>')
    # dorsal fin (spiky for the ruffe and the zander)
    if kind in (5, 6, 1):
        spikes = " ".join(f"L{-L * 0.25 + i * 5} -{ry + 7} L{-L * 0.25 + i * 5 + 2.5} -{ry - 1}"
                          for i in range(4))
        p.append(f'<path d="M{-L * 0.25 - 2} -{ry - 3} {spikes} z" fill="{fin}" {s}/>')
    elif kind != 9:
        p.append(f'<path d="M{-L * 0.2} -{ry - 2} Q{-L * 0.05} -{ry + 8} {L * 0.12} -{ry - 2} z" '
                 f'fill="{fin}" {s}/>')
    # body
    if kind == 10:
        body = (f"M{nose} -2 L{nose - 20} -{ry - 2} C{nose - 40} -{ry + 1} {tb + 20} -{ry} "
                f"{tb} -3 L{tb} 3 C{tb + 20} {ry} {nose - 40} {ry + 1} {nose - 20} {ry - 2} "
                f"L{nose} 3 z")
    elif kind == 9:
        body = (f"M{nose} 0 C{nose - 8} -{ry + 1} {nose - 20} -{ry} {nose - 30} -{ry} "
                f"L{tb + 6} -{ry * 0.6} Q{tb} 0 {tb + 6} {ry * 0.6} L{nose - 30} {ry} "
                f"C{nose - 20} {ry} {nose - 8} {ry + 1} {nose} 0 z")
    else:
        bl = nose - tb
        body = (f"M{nose} 0 C{nose - bl * 0.1} -{ry * 1.05} {tb + bl * 0.55} -{ry} "
                f"{tb + bl * 0.45} -{ry} C{tb + bl * 0.2} -{ry} {tb + 2} -{ry * 0.45} {tb} 0 "
                f"C{tb + 2} {ry * 0.45} {tb + bl * 0.2} {ry} {tb + bl * 0.45} {ry} "
                f"C{tb + bl * 0.55} {ry} {nose - bl * 0.1} {ry * 1.05} {nose} 0 z")
    p.append(f'<path d="{body}" fill="{grad}" {s}/>')
    # markings
    if kind in (1, 6):
        col = "#2f5a2a" if kind == 1 else "#4a5846"
        for i in range(4 if kind == 1 else 5):
            x = -L * 0.22 + i * (8 if kind == 1 else 9)
            p.append(f'<path d="M{x} -{ry - 3} q-2 {ry - 2} 0 {ry * 1.4}" stroke="{col}" '
                     f'stroke-width="3" stroke-linecap="round" fill="none"/>')
    if kind == 10:
        for dx, dy in ((-30, -3), (-18, 4), (-6, -4), (-40, 3), (6, 3)):
            p.append(f'<ellipse cx="{dx}" cy="{dy}" rx="3" ry="1.6" fill="#e4f0b0"/>')
        p.append(f'<path d="M{nose - 2} 1 L{nose - 22} 3" stroke="{OUT}" stroke-width="1.5"/>')
        p.append(f'<path d="M{nose - 6} 3 l2 -3 l2 3 M{nose - 12} 3 l2 -3 l2 3" fill="#fff" '
                 f'stroke="{OUT}" stroke-width="0.8"/>')
    if kind == 5:
        for dx, dy in ((-8, -2), (0, 3), (6, -3), (-3, -5)):
            p.append(f'<circle cx="{dx}" cy="{dy}" r="1.6" fill="#4a3018"/>')
    if kind == 7:  # catfish whiskers
        p.append(f'<path d="M{nose - 3} 3 q10 6 14 14 M{nose - 5} 4 q4 10 2 16" fill="none" '
                 f'stroke="{OUT}" stroke-width="1.5" stroke-linecap="round"/>')
    if kind == 4:
        p.append(f'<path d="M{-L * 0.1} -{ry * 0.6} q8 {ry * 0.6} 0 {ry * 1.2}" fill="none" '
                 f'stroke="#b5874a" stroke-width="2"/>')
    # side fin, gill and a big friendly eye
    if kind != 9:
        p.append(f'<path d="M{nose - L * 0.32} 2 q-8 2 -10 9 q8 -1 10 -5 z" fill="{fin}" {s}/>')
        p.append(f'<path d="M{nose - L * 0.22} -{ry * 0.55} q-4 {ry * 0.55} 0 {ry * 1.1}" '
                 f'fill="none" stroke="{OUT}" stroke-width="1.2" stroke-opacity="0.6"/>')
    er = 4.5 if kind not in (9, 5) else 3.5
    ex = nose - (L * 0.13 if kind != 10 else 26)
    ey = -ry * 0.3 if kind != 10 else -5
    eye_ring = "#e84a3a" if kind == 2 else "#ffffff"
    p.append(f'<circle cx="{ex}" cy="{ey}" r="{er}" fill="{eye_ring}" stroke="{OUT}" '
             f'stroke-width="1.5"/><circle cx="{ex + 1}" cy="{ey}" r="{er * 0.5}" fill="{OUT}"/>'
             f'<circle cx="{ex + 1.8}" cy="{ey - 1.2}" r="0.9" fill="#fff"/>')
    return f'<g transform="translate({cx} {cy}) scale({facing} 1)">' + "".join(p) + "</g>"


def object_group(svg, kind, cx, cy):
    """One of the five floating objects, about 50 x 44, centred on (cx, cy)."""
    s = f'stroke="{OUT}" stroke-width="2" stroke-linejoin="round"'
    p = []
    if kind == 1:  # old boot
        p.append(f'<path d="M-14 -20 h16 v20 q14 0 18 10 v8 h-38 z" fill="{svg.g("boot")}" {s}/>')
        p.append(f'<path d="M-18 18 h38" stroke="{OUT}" stroke-width="4"/>')
        p.append(f'<path d="M2 -14 h-8 M2 -8 h-8 M2 -2 h-8" stroke="#e8d8b0" stroke-width="2"/>')
        p.append(f'<path d="M-14 -20 q8 4 16 0" fill="none" stroke="{OUT}" stroke-width="1.5"/>')
    elif kind == 2:  # leaking rusty tin
        p.append(f'<path d="M-14 -16 v32 a14 5 0 0 0 28 0 v-32" fill="{svg.g("rust")}" {s}/>')
        p.append(f'<ellipse cx="0" cy="-16" rx="14" ry="5" fill="#d9a67a" {s}/>')
        for dx, dy, r in ((-6, -2, 3), (5, 6, 2.5), (-3, 11, 2)):
            p.append(f'<circle cx="{dx}" cy="{dy}" r="{r}" fill="#6e3a1a"/>')
        p.append(f'<path d="M14 2 q8 4 6 12 q-2 4 -5 0 q-1 -4 -1 -8" fill="#6ec6f0" '
                 f'stroke="{OUT}" stroke-width="1.2"/>')
        p.append(f'<circle cx="21" cy="21" r="2.5" fill="#6ec6f0" stroke="{OUT}" '
                 f'stroke-width="1"/>')
    elif kind == 3:  # gold ring with a gem
        p.append(f'<path d="M-16 4 a16 14 0 1 0 32 0 a16 14 0 1 0 -32 0 z M-10 4 a10 8 0 1 1 20 0 '
                 f'a10 8 0 1 1 -20 0 z" fill="{svg.g("gold")}" fill-rule="evenodd" {s}/>')
        p.append(f'<path d="M-7 -12 l7 -9 l7 9 l-7 6 z" fill="#e8375a" {s}/>')
        p.append('<path d="M-2 -16 l2 -2" stroke="#fff" stroke-width="1.5"/>')
    elif kind == 4:  # alarm clock
        for sx in (-1, 1):
            p.append(f'<path d="M{sx * 6} -15 a9 9 0 0 1 {sx * 14} 8 z" fill="#e84a3a" {s}/>')
            p.append(f'<path d="M{sx * 11} 14 l{sx * 5} 7" stroke="{OUT}" stroke-width="3" '
                     f'stroke-linecap="round"/>')
        p.append(f'<circle cx="0" cy="0" r="17" fill="#e84a3a" {s}/>')
        p.append(f'<circle cx="0" cy="0" r="12" fill="#ffffff" stroke="{OUT}" stroke-width="1.5"/>')
        p.append(f'<path d="M0 0 v-8 M0 0 l6 3" stroke="{OUT}" stroke-width="2" '
                 f'stroke-linecap="round"/>')
    else:  # treasure chest, open
        p.append(f'<path d="M-20 -6 q0 -16 20 -16 q20 0 20 16 z" fill="{svg.g("wood")}" {s}/>')
        p.append(f'<ellipse cx="0" cy="-6" rx="17" ry="4" fill="{svg.g("gold")}" {s}/>')
        p.append(f'<rect x="-20" y="-6" width="40" height="24" rx="2" fill="{svg.g("wood")}" {s}/>')
        p.append(f'<path d="M-20 2 h40" stroke="#e0a82a" stroke-width="3"/>')
        p.append(f'<rect x="-4" y="-2" width="8" height="9" rx="1" fill="{svg.g("gold")}" '
                 f'stroke="{OUT}" stroke-width="1.5"/>')
    return f'<g transform="translate({cx} {cy})">' + "".join(p) + "</g>"


def boat_group(svg, cx, cy, scale=1.0, rod=True):
    """The fisher in his rowing boat, seen from the side; (cx, cy) is the water line."""
    s = f'stroke="{OUT}" stroke-width="2" stroke-linejoin="round"'
    p = [
        # fisher: waistcoat, head, cap
        f'<path d="M-8 -14 q0 -20 12 -22 q12 2 12 22 z" fill="#3d7fc8" {s}/>',
        f'<path d="M-2 -36 l6 10 l6 -10" fill="#fff" stroke="{OUT}" stroke-width="1.5"/>',
        f'<circle cx="4" cy="-44" r="9" fill="#ffd2a8" {s}/>',
        f'<circle cx="8" cy="-45" r="1.6" fill="{OUT}"/>',
        f'<path d="M-6 -47 q2 -12 12 -10 q7 1 7 6 h6 v3 h-25 z" fill="#e84a3a" {s}/>',
    ]
    if rod:
        p.append(f'<path d="M10 -24 L58 -64" stroke="#7a4a24" stroke-width="3" '
                 f'stroke-linecap="round"/>')
        p.append(f'<path d="M12 -26 l-4 -6" stroke="{OUT}" stroke-width="3" stroke-linecap="round"/>')
    p.append(f'<path d="M-44 -16 h92 q-6 22 -26 24 h-46 q-14 -4 -20 -24 z" '
             f'fill="{svg.g("boat")}" {s}/>')
    p.append('<path d="M-40 -9 h84" stroke="#e8c98a" stroke-width="3"/>')
    return f'<g transform="translate({cx} {cy}) scale({scale})">' + "".join(p) + "</g>"


def float_group(cx, cy):
    """The red-and-white float bobbing on the water line."""
    s = f'stroke="{OUT}" stroke-width="2"'
    return (f'<g transform="translate({cx} {cy})"><path d="M0 -20 v-8" stroke="{OUT}" '
            f'stroke-width="2"/><path d="M-7 -10 a7 10 0 0 1 14 0 z" fill="#e84a3a" {s}/>'
            f'<path d="M-7 -10 a7 10 0 0 0 14 0 z" fill="#ffffff" {s}/></g>')


def trophy_group(svg, cx, cy):
    s = f'stroke="{OUT}" stroke-width="2" stroke-linejoin="round"'
    g = svg.g("gold")
    return (f'<g transform="translate({cx} {cy})">'
            f'<path d="M-30 -40 q-22 0 -18 18 q4 14 22 14" fill="none" stroke="{OUT}" '
            f'stroke-width="7"/><path d="M-30 -40 q-22 0 -18 18 q4 14 22 14" fill="none" '
            f'stroke="#f2c54a" stroke-width="3"/>'
            f'<path d="M30 -40 q22 0 18 18 q-4 14 -22 14" fill="none" stroke="{OUT}" '
            f'stroke-width="7"/><path d="M30 -40 q22 0 18 18 q-4 14 -22 14" fill="none" '
            f'stroke="#f2c54a" stroke-width="3"/>'
            f'<path d="M-32 -48 h64 q0 44 -32 50 q-32 -6 -32 -50 z" fill="{g}" {s}/>'
            f'<rect x="-7" y="2" width="14" height="18" fill="{g}" {s}/>'
            f'<rect x="-26" y="20" width="52" height="14" rx="3" fill="{svg.g("wood")}" {s}/>'
            f'<path d="M-16 -38 q-2 18 6 30" stroke="#fff8d0" stroke-width="4" '
            f'stroke-linecap="round" fill="none"/></g>')


def keycap(x, y, label, w=None, size=14):
    """A keyboard key with its label; returns (svg parts, right edge)."""
    w = w or max(28, int(len(label) * size * 0.74) + 14)
    p = [f'<rect x="{x}" y="{y}" width="{w}" height="26" rx="6" fill="#ffffff" stroke="{OUT}" '
         f'stroke-width="2"/>',
         f'<path d="M{x + 3} {y + 22} h{w - 6}" stroke="#c9d3dc" stroke-width="3" '
         f'stroke-linecap="round"/>']
    arrows = {"←": f"M{x + w / 2 + 6} {y + 13} h-12 m5 -5 l-5 5 l5 5",
              "→": f"M{x + w / 2 - 6} {y + 13} h12 m-5 -5 l5 5 l-5 5",
              "↓": f"M{x + w / 2} {y + 6} v13 m-5 -5 l5 5 l5 -5"}
    if label in arrows:
        p.append(f'<path d="{arrows[label]}" fill="none" stroke="{OUT}" stroke-width="2.5" '
                 f'stroke-linecap="round" stroke-linejoin="round"/>')
    else:
        p.append(txt(x + w / 2, y + 18, label, size, OUT, "middle"))
    return p, x + w


# ---------------------------------------------------------------- main menu

def lake_scene(svg):
    """The summer lake behind the main menu (800 x 600)."""
    p = [f'<rect width="800" height="260" fill="{svg.g("sky")}"/>']
    p.append(f'<circle cx="738" cy="58" r="36" fill="{svg.g("sun")}" stroke="#ffb800" '
             f'stroke-width="2"/>')
    cloud = ('<path d="M0 0 q0 -18 20 -18 q6 -16 26 -12 q14 -12 30 2 q22 -2 22 16 q0 12 -14 12 '
             'h-70 q-14 0 -14 -10 z" fill="#ffffff" stroke="#b9d9ee" stroke-width="2"/>')
    svg.symbol("cloud", "      " + cloud)
    for x, y, sc in ((70, 60, 1.0), (560, 150, 0.7), (190, 170, 0.55)):
        p.append(f'<use xlink:href="#cloud" transform="translate({x} {y}) scale({sc})"/>')
    p.append(f'<path d="M0 236 q120 -44 250 -18 q90 -34 200 -6 q120 -40 350 4 v44 h-800 z" '
             f'fill="{svg.g("hills")}" stroke="{OUT}" stroke-width="2"/>')
    tree = (f'<path d="M0 0 v-10" stroke="#6b4424" stroke-width="4"/>'
            f'<path d="M-9 -8 l9 -26 l9 26 z" fill="{svg.g("forest")}" stroke="{OUT}" '
            f'stroke-width="1.5" stroke-linejoin="round"/>')
    svg.symbol("tree", "      " + tree)
    for x, y, sc in ((20, 236, 0.9), (38, 232, 1.1), (60, 228, 1.0), (610, 228, 1.0),
                     (628, 230, 1.2), (650, 228, 0.9), (730, 232, 1.1), (752, 236, 0.9),
                     (772, 238, 1.0), (150, 222, 0.8), (168, 222, 1.0)):
        p.append(f'<use xlink:href="#tree" transform="translate({x} {y}) scale({sc})"/>')
    p.append(f'<rect y="258" width="800" height="342" fill="{svg.g("water")}"/>')
    p.append('<path d="M0 258 h800" stroke="#bfe9ff" stroke-width="3"/>')
    for x, y, w in ((40, 300, 60), (600, 290, 90), (690, 360, 50), (90, 420, 70), (620, 480, 80),
                    (150, 540, 60), (700, 560, 60)):
        p.append(f'<path d="M{x} {y} q{w / 4} -6 {w / 2} 0 t{w / 2} 0" fill="none" '
                 f'stroke="#9fdcff" stroke-width="2.5" stroke-linecap="round"/>')
    # the signpost the boards hang on
    for x in (290, 510):
        p.append(f'<rect x="{x - 7}" y="160" width="14" height="440" fill="{svg.g("woodFrame")}" '
                 f'stroke="{OUT}" stroke-width="2"/>')
        p.append(f'<path d="M{x - 10} 166 l10 -12 l10 12 z" fill="{svg.g("woodFrame")}" '
                 f'stroke="{OUT}" stroke-width="2" stroke-linejoin="round"/>')
    # reeds and lily pads at the sides
    for x, h in ((8, 150), (22, 190), (36, 130), (760, 170), (776, 210), (790, 140)):
        p.append(f'<path d="M{x} 600 q4 -{h / 2} -2 -{h}" fill="none" stroke="#2f6e2a" '
                 f'stroke-width="6" stroke-linecap="round"/><path d="M{x} 600 q4 -{h / 2} -2 -{h}" '
                 f'fill="none" stroke="#7cc46b" stroke-width="3" stroke-linecap="round"/>')
        p.append(f'<rect x="{x - 7}" y="{600 - h - 6}" width="10" height="30" rx="5" '
                 f'transform="rotate(-4 {x} {600 - h})" fill="#8a5a2a" stroke="{OUT}" '
                 f'stroke-width="2"/>')
    pad = (f'<path d="M0 0 l-22 -6 a24 10 0 1 0 8 -6 z" fill="{svg.g("leaf")}" stroke="{OUT}" '
           f'stroke-width="2" stroke-linejoin="round"/>')
    svg.symbol("pad", "      " + pad)
    for x, y in ((120, 520), (690, 430), (730, 520), (60, 470)):
        p.append(f'<use xlink:href="#pad" transform="translate({x} {y})"/>')
    p.append(f'<g transform="translate(690 424)"><path d="M-8 0 l-4 -12 l8 6 l4 -12 l4 12 l8 -6 '
             f'l-4 12 z" fill="#ffd0e0" stroke="{OUT}" stroke-width="1.5" '
             f'stroke-linejoin="round"/><circle r="3" cy="-3" fill="#ffd200"/></g>')
    # the fisher on the left, a fish leaping on the right
    p.append(boat_group(svg, 130, 330, 1.0))
    p.append('<path d="M188 266 Q200 300 206 330" fill="none" stroke="#5a6470" stroke-width="1"/>')
    p.append(float_group(206, 338))
    p.append('<path d="M196 340 q10 -6 20 0" fill="none" stroke="#e6f7ff" stroke-width="2"/>')
    p.append(f'<g transform="rotate(-30 660 320)">{fish_group(svg, 1, 660, 320)}</g>')
    p.append('<path d="M612 356 q10 -14 20 -2 M690 350 q12 -12 22 2" fill="none" '
             'stroke="#e6f7ff" stroke-width="3" stroke-linecap="round"/>')
    for x, y, r in ((640, 372, 4), (650, 360, 3), (700, 366, 3)):
        p.append(f'<circle cx="{x}" cy="{y}" r="{r}" fill="#e6f7ff" stroke="#9fdcff"/>')
    return p


def main_background():
    svg = Svg(800, 600, "Main menu: the lake, the title and the seven signboards")
    svg.add(*lake_scene(svg))
    svg.add(*outlined_text(400, 112, "Клевария", 96, svg.g("title"), width=10))
    for c in MAIN:
        svg.add(*control_shape(svg, c, c.x, c.y, False))
    svg.save("Fon")


# ---------------------------------------------------------------- panels

def panel(svg, w, h, title, heading_w=240):
    """Wooden frame around a paper sheet with a heading plaque; the frame is thin so that the
    controls near the screen's left edge sit on paper."""
    p = [f'<rect x="1" y="1" width="{w - 2}" height="{h - 2}" rx="14" fill="{svg.g("woodFrame")}" '
         f'stroke="{OUT}" stroke-width="2"/>',
         f'<rect x="9" y="9" width="{w - 18}" height="{h - 18}" rx="8" fill="{svg.g("paper")}" '
         f'stroke="#8a5a2a" stroke-width="1.5"/>']
    for x, y in ((5, h / 2), (w - 5, h / 2), (w / 2 - 200, h - 5), (w / 2 + 200, h - 5)):
        p.append(f'<circle cx="{x}" cy="{y}" r="2.5" fill="#8c96a3" stroke="{OUT}" '
                 f'stroke-width="1"/>')
    if title:
        x = (w - heading_w) / 2
        p.append(f'<rect x="{x}" y="6" width="{heading_w}" height="36" rx="10" '
                 f'fill="{svg.g("wood")}" stroke="{OUT}" stroke-width="2"/>')
        p.append(txt(w / 2, 32, title, 21, "#4a2c14", "middle"))
        p.append(txt(w / 2, 31, title, 21, CREAM, "middle"))
    return p


def field_box(svg, x, y, w, h):
    return (f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="6" fill="{svg.g("field")}" '
            f'stroke="#6f8aa3" stroke-width="2"/>')


def rest(svg, controls, ox, oy):
    out = []
    for c in controls:
        out.extend(control_shape(svg, c, c.x - ox, c.y - oy, False))
    return out


def options_panel():
    ox, oy = 33, 128
    svg = Svg(734, 400, "Options panel")
    svg.add(*panel(svg, 734, 400, "Настройки"))
    svg.add(*rest(svg, OPTIONS + OPTIONS_REPEAT, ox, oy))
    for label, y in (("Экран", 230), ("Музыка", 278), ("Звук", 326), ("Ваш текст", 373)):
        svg.add(txt(270 - ox, y - oy + 15, label, 18, TEXT_DARK, "end"))
    # The text box is the selection frame's rectangle, rim for rim: the frame lights the box
    # instead of cutting across it, and the big letters drawn from y 357 fall inside.
    svg.add(f'<rect x="{287.5 - ox}" y="{357.5 - oy}" width="314" height="52" rx="2" '
            f'fill="{svg.g("field")}" stroke="#6f8aa3" stroke-width="3"/>')
    # a float bobbing beside the rows
    svg.add('<path d="M600 250 q20 -8 40 0 t40 0 M610 268 q15 -6 30 0 t30 0" fill="none" '
            'stroke="#3ba7e0" stroke-width="3" stroke-linecap="round"/>')
    svg.add(float_group(640, 250))
    svg.add(f'<path d="M640 222 q10 -60 50 -80" fill="none" stroke="#5a6470" stroke-width="1.2"/>')
    svg.add(fish_group(svg, 3, 650, 320))
    svg.save("FonOpt")


def hiscores_panel():
    ox, oy = 33, 129
    svg = Svg(734, 414, "High score panel")
    svg.add(*panel(svg, 734, 414, "Рекорды"))
    # rows are "%2d", four spaces, the name, in a monospaced 16 pt face (12.8 pixels a letter)
    svg.add(txt(82 - ox, 207 - oy, "Место", 14, "#6a4a2a"))
    svg.add(txt(159 - ox, 207 - oy, "Имя", 14, "#6a4a2a"))
    svg.add(txt(540 - ox, 207 - oy, "Очки", 14, "#6a4a2a", "end"))
    svg.add(f'<rect x="{70 - ox}" y="{214 - oy}" width="486" height="238" rx="6" '
            f'fill="#fffdf6" stroke="#c9a46a" stroke-width="1.5"/>')
    for r in range(1, 10):
        y = 219 + 23 * r - oy
        svg.add(f'<path d="M{78 - ox} {y} h470" stroke="#efe0bf" stroke-width="1"/>')
    svg.add(trophy_group(svg, 660 - ox, 300 - oy))
    svg.add(fish_group(svg, 10, 660 - ox, 390 - oy))
    svg.add(*rest(svg, HISCORES, ox, oy))
    svg.save("FonHScr")


def help_panel():
    ox, oy = 32, 128
    svg = Svg(736, 416, "Help panel")
    svg.add(*panel(svg, 736, 416, "Помощь", 200))
    svg.add(*rest(svg, HELP + [HELP_BACK], ox, oy))
    svg.save("FonHelp")


def lobby_panel():
    ox, oy = 33, 129
    svg = Svg(760, 458, "Multiplayer games panel")
    svg.add(*panel(svg, 760, 458, "Игра по сети"))
    svg.add(txt(320 - ox, 212 - oy, "Найденные игры", 15, "#6a4a2a"))
    # ten rows of 24 from y 222: the last one ends just above the update button
    svg.add(field_box(svg, 306 - ox, 218 - oy, 478, 240))
    for i in range(1, 10):
        svg.add(f'<path d="M{312 - ox} {222 + 24 * i - oy} h466" stroke="#dbe7f0" '
                f'stroke-width="1"/>')
    # The names are written from y 330 and 400, their letters about 4 to 27 below that: the
    # boxes reach higher than the selection frames so that the letters sit inside them.
    svg.add(txt(60 - ox, 309 - oy, "Название игры", 15, TEXT_DARK))
    svg.add(field_box(svg, 50 - ox, 325 - oy, 230, 42))
    svg.add(txt(60 - ox, 387 - oy, "Ваше имя", 15, TEXT_DARK))
    svg.add(field_box(svg, 50 - ox, 395 - oy, 230, 42))
    svg.add(*rest(svg, LOBBY, ox, oy))
    svg.save("FonMP")


def room_panel():
    ox, oy = 33, 129
    svg = Svg(760, 458, "Multiplayer ready room panel")
    svg.add(*panel(svg, 760, 458, "Ожидание игроков", 260))
    svg.add(txt(320 - ox, 196 - oy, "Игроки", 15, "#6a4a2a"))
    svg.add(txt(640 - ox, 196 - oy, "Готовность", 15, "#6a4a2a"))
    svg.add(field_box(svg, 306 - ox, 202 - oy, 478, 160))
    for i in range(1, 6):
        svg.add(f'<path d="M{312 - ox} {206 + 25 * i - oy} h466" stroke="#dbe7f0" '
                f'stroke-width="1"/>')
    # the level count is written in yellow, so it gets a dark slot
    svg.add(f'<rect x="{541 - ox}" y="{447 - oy}" width="62" height="38" rx="6" '
            f'fill="{svg.g("dark")}" stroke="{OUT}" stroke-width="2"/>')
    svg.add(txt(612 - ox, 474 - oy, "от 2 до 16", 13, "#6a4a2a"))
    svg.add(f'<path d="M{50 - ox} {334 - oy} q25 -8 50 0 t50 0 t50 0 t50 0" fill="none" '
            f'stroke="#3ba7e0" stroke-width="3" stroke-linecap="round"/>')
    svg.add(f'<path d="M{202 - ox} {273 - oy} Q{214 - ox} {300 - oy} {216 - ox} {306 - oy}" '
            f'fill="none" stroke="#5a6470" stroke-width="1.2"/>')
    svg.add(boat_group(svg, 150 - ox, 330 - oy, 0.9, rod=True))
    svg.add(float_group(216 - ox, 334 - oy))
    svg.add(fish_group(svg, 2, 420 - ox, 405 - oy))
    svg.add(fish_group(svg, 6, 660 - ox, 398 - oy, -1))
    svg.add(f'<circle cx="{470 - ox}" cy="{392 - oy}" r="4" fill="#e6f7ff" stroke="#3ba7e0" '
            f'stroke-width="1.5"/><circle cx="{478 - ox}" cy="{380 - oy}" r="3" fill="#e6f7ff" '
            f'stroke="#3ba7e0" stroke-width="1.5"/>')
    svg.add(*rest(svg, ROOM + [BACK_MP], ox, oy))
    svg.save("FonMP2")


# ---------------------------------------------------------------- dialog, check box, table

def dialog():
    svg = Svg(400, 230, "Question dialog")
    svg.add(f'<rect x="1" y="1" width="398" height="228" rx="18" fill="{svg.g("woodFrame")}" '
            f'stroke="{OUT}" stroke-width="2"/>')
    # The same places carry black texts on one dialog and yellow ones on another (even both on
    # one line: the chosen answer), so the board is one even mid-tone where both read; a light
    # or dark zone would help one dialog and spoil the next.
    svg.add(f'<rect x="12" y="12" width="376" height="206" rx="10" fill="{svg.g("dialog")}" '
            f'stroke="{OUT}" stroke-width="2"/>')
    svg.add('<rect x="15" y="15" width="370" height="200" rx="8" fill="none" stroke="#8aa6d2" '
            'stroke-width="1.5"/>')
    svg.add('<path d="M26 26 q60 -5 120 0" fill="none" stroke="#a9c0e4" stroke-width="3" '
            'stroke-linecap="round"/>')
    svg.add('<path d="M26 204 q12 -6 24 0 t24 0 M326 204 q12 -6 24 0 t24 0" fill="none" '
            'stroke="#8aa6d2" stroke-width="3" stroke-linecap="round"/>')
    for x, y in ((6, 6), (394, 6), (6, 224), (394, 224)):
        svg.add(f'<circle cx="{x}" cy="{y}" r="3" fill="#8c96a3" stroke="{OUT}" stroke-width="1"/>')
    svg.save("Qtns")


def check_box():
    svg = Svg(48, 36, "Check box: empty, ticked")
    for f in (0, 1):
        x = 24 * f
        svg.add(f'<rect x="{x + 2}" y="15" width="20" height="20" rx="4" fill="{svg.g("field")}" '
                f'stroke="{OUT}" stroke-width="2"/>')
    svg.add(f'<path d="M29 24 l5 6 l12 -27" fill="none" stroke="{OUT}" stroke-width="6" '
            f'stroke-linecap="round" stroke-linejoin="round"/>'
            f'<path d="M29 24 l5 6 l12 -27" fill="none" stroke="#4cc24a" stroke-width="3" '
            f'stroke-linecap="round" stroke-linejoin="round"/>')
    svg.save("Chk")


def standings_table():
    # Laid over the scene as a translucent shade first, then added onto it: the shade darkens
    # the pale sky and shore behind the first rows so the white names read on every background,
    # and the added pass brings the rules and labels up. Outside the rounded board is the key,
    # so the shade keeps the board's shape. The column names go under the rows.
    ox, oy = 50, 90
    svg = Svg(700, 400, "Match standings (shade, then additive)")
    svg.add('<rect x="1.5" y="1.5" width="697" height="397" rx="17" fill="#000000"/>')
    svg.add('<rect x="3" y="3" width="694" height="394" rx="16" fill="none" stroke="#5fa8e8" '
            'stroke-width="3"/>')
    # thin rules between the rows rather than stripes: a stripe would add light under the names
    for i in range(1, 6):
        y = 140 + 30 * i - oy - 5
        svg.add(f'<path d="M16 {y} h668" stroke="#1e3a56" stroke-width="1.5"/>')
    for x in (310, 380, 510, 610):
        svg.add(f'<path d="M{x - ox} {137 - oy} v{182}" stroke="#2a4a6a" stroke-width="2"/>')
    svg.add(f'<path d="M12 {322 - oy} h676" stroke="#5fa8e8" stroke-width="2"/>')
    for label, x, anchor in (("№", 77, "middle"), ("Игрок", 120, "start"),
                             ("Побед", 350, "end"), ("Очки", 482, "end"),
                             ("Штраф", 520, "start"), ("Итог", 712, "end")):
        svg.add(txt(x - ox, 346 - oy, label, 18, "#ffd84a", anchor))
    # The OK plate: "OK" is black, or yellow under the pointer; over the deep water this adds up
    # to a mid-tone where both read.
    svg.add(f'<rect x="{366 - ox}" y="{390 - oy}" width="72" height="44" rx="12" fill="#7a3020" '
            'stroke="#ffe680" stroke-width="2"/>')
    svg.save("Table")


# ---------------------------------------------------------------- help pages

def page(n, title):
    svg = Svg(730, 285, f"Help page {n}")
    svg.add(txt(16, 24, title, 22, "#1e5fa8"))
    svg.add(txt(714, 22, f"{n} / 7", 13, "#8a6a44", "end"))
    return svg


def lines(svg, x, y, rows, size=15, step=22, fill=TEXT_DARK):
    for i, r in enumerate(rows):
        svg.add(txt(x, y + i * step, r, size, fill))


def help_pages():
    # 1: the goal
    svg = page(1, "Цель игры")
    lines(svg, 16, 58, [
        "Вы — рыбак в лодке на летнем озере.",
        "Вверху экрана — задание уровня: каких рыб",
        "и сколько нужно поймать.",
        "Успейте выловить всех, пока не кончилось",
        "время, — и вперёд, на следующий уровень!",
        "Опустите крючок и отпустите кнопку: леска",
        "сама смотается. Рыба клюёт только",
        "на поднимающийся крючок.",
        "Чем больше очков, тем выше вы в рекордах!",
    ])
    svg.add(f'<rect x="470" y="44" width="250" height="220" rx="12" fill="{svg.g("sky")}" '
            'stroke="#1d2b3a" stroke-width="2"/>')
    svg.add(f'<path d="M471 130 h248 v122 a11 11 0 0 1 -11 11 h-226 a11 11 0 0 1 -11 -11 z" '
            f'fill="{svg.g("water")}"/>')
    svg.add('<path d="M471 130 h248" stroke="#bfe9ff" stroke-width="3"/>')
    svg.add(boat_group(svg, 545, 130, 0.8))
    svg.add('<path d="M591 79 L591 226" stroke="#5a6470" stroke-width="1.2"/>')
    svg.add('<path d="M591 226 v7 a4 4 0 0 1 -8 0" fill="none" stroke="#8c96a3" stroke-width="2"/>')
    svg.add(fish_group(svg, 3, 660, 232, -1))
    svg.add(fish_group(svg, 2, 522, 196))
    svg.add('<path d="M600 214 v-14 m-5 5 l5 -5 l5 5" fill="none" stroke="#ffffff" '
            'stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>')
    svg.save("Hlp1")

    # 2: controls
    svg = page(2, "Управление")
    rows = [
        (44, ["←", "→", "или", "H", "L"], ["двигать лодку влево и вправо"]),
        (80, ["↓", "Ctrl", "Пробел"], ["держите — крючок опускается;",
                                      "отпустите — леска сматывается и тянет улов"]),
        (132, ["Мышь"], ["ведите влево-вправо — лодка плывёт;",
                         "держите левую кнопку — крючок опускается"]),
        (184, ["Джойстик"], ["влево, вправо и вниз — так же, как стрелки"]),
        (218, ["P"], ["пауза"]),
        (252, ["Esc"], ["выйти из игры"]),
    ]
    for y, keys, desc in rows:
        x = 16
        for k in keys:
            if k == "или":
                svg.add(txt(x + 4, y + 18, "или", 13, "#6a4a2a"))
                x += 36
                continue
            parts, x = keycap(x, y, k)
            svg.add(*parts)
            x += 6
        for i, d in enumerate(desc):
            svg.add(txt(260 if y < 218 else x + 6, y + 18 + 22 * i, d, 15, TEXT_DARK))
    for y, keys, desc in ((218, ["Alt", "Enter"], "окно или полный экран"),
                          (252, ["F11"], "свернуть игру")):
        x = 330
        for i, k in enumerate(keys):
            if i:
                svg.add(txt(x + 3, y + 18, "+", 15, TEXT_DARK))
                x += 14
            parts, x = keycap(x, y, k)
            svg.add(*parts)
        svg.add(txt(x + 10, y + 18, desc, 15, TEXT_DARK))
    svg.save("Hlp2")

    # 3: the fish
    svg = page(3, "Рыбы")
    names = ["Окунь", "Плотва", "Карась", "Лещ", "Ёрш", "Судак", "Сом", "Камбала", "Угорь",
             "Щука"]
    points = [10, 10, 10, 10, 10, 20, 50, 50, 100, 100]
    for k in range(10):
        col, row = k % 5, k // 5
        cx = 16 + 70 + col * 140
        cy = 68 + row * 100
        svg.add(f'<ellipse cx="{cx}" cy="{cy + 22}" rx="40" ry="4" fill="#e8d4a8"/>')
        svg.add(fish_group(svg, k + 1, cx, cy))
        svg.add(txt(cx, cy + 46, f"{k + 1}. {names[k]}", 15, TEXT_DARK, "middle"))
        svg.add(txt(cx, cy + 64, f"{points[k]} очков", 14, "#1e5fa8", "middle"))
    svg.add(txt(16, 266, "Осторожно: щука, пойманная за голову, отнимает 50 очков.", 14,
                "#c0392b"))
    svg.save("Hlp3")

    # 4: objects
    svg = page(4, "Предметы в воде")
    rows = [
        ("Старый башмак", "−50 очков", "#c0392b"),
        ("Ржавая дырявая банка", "−50 очков и −10 % времени", "#c0392b"),
        ("Золотое кольцо", "+50 очков", "#2e8b3a"),
        ("Будильник", "+10 % времени", "#2e8b3a"),
        ("Сундук с сокровищами на дне", "+100 очков", "#2e8b3a"),
    ]
    for i, (name, what, col) in enumerate(rows):
        y = 68 + i * 44
        svg.add(f'<g transform="translate(50 {y}) scale(0.85)">'
                f'{object_group(svg, i + 1, 0, 0)}</g>')
        svg.add(txt(100, y + 6, f"{i + 1}. {name}", 16, TEXT_DARK))
        svg.add(txt(450, y + 6, what, 16, col))
    svg.save("Hlp4")

    # 5: levels, targets and time
    svg = page(5, "Уровни и время")
    svg.add(f'<rect x="16" y="40" width="300" height="58" rx="10" fill="{svg.g("sky")}" '
            f'stroke="{OUT}" stroke-width="2"/>')
    for i, (k, cnt) in enumerate(((1, 3), (2, 2), (3, 1))):
        svg.add(f'<g transform="translate({70 + i * 95} 68) scale(0.75)">'
                f'{fish_group(svg, k, 0, 0)}</g>')
        svg.add(txt(102 + i * 95, 92, str(cnt), 13, "#287dff"))
    svg.add(txt(330, 62, "Вверху — задание: значки рыб и", 15, TEXT_DARK))
    svg.add(txt(330, 84, "сколько каждой ещё осталось поймать.", 15, TEXT_DARK))
    svg.add(f'<rect x="16" y="118" width="300" height="26" rx="8" fill="#ffffff" stroke="{OUT}" '
            f'stroke-width="2"/>')
    svg.add('<rect x="20" y="122" width="190" height="18" rx="5" fill="#4cc24a"/>')
    svg.add(txt(330, 132, "Внизу — полоска времени. Каждая", 15, TEXT_DARK))
    svg.add(txt(330, 154, "пойманная рыба добавляет полсекунды.", 15, TEXT_DARK))
    lines(svg, 16, 196, [
        "Задание выполнено — «Готово!»: оставшееся время превращается",
        "в очки, по 5 очков за каждую секунду. Дальше — новый уровень,",
        "и рыб нужно больше. Время кончилось — игра окончена.",
    ])
    svg.save("Hlp5")

    # 6: multiplayer
    svg = page(6, "Игра по сети")
    lines(svg, 16, 52, [
        "Игры в сети сами появляются в таблице; «Обновить» ищет снова,",
        "«По адресу IP» — найти игру на знакомом компьютере.",
        "Впишите название игры и своё имя. «Создать игру» — вы хозяин;",
        "«Присоединиться» — войти в игру, выбранную в таблице.",
        "Все нажимают «Готов». Хозяин выбирает число уровней (от 2 до 16)",
        "и жмёт «Старт». Играть могут до шести рыбаков.",
        "Кто первым выполнит задание, выигрывает уровень и получает бонус.",
        "Если время вышло, очки невыловленных рыб идут в «Штраф».",
        "В конце — общая таблица: Итог = Очки − Штраф.",
    ], size=14, step=24)
    svg.add(boat_group(svg, 660, 120, 0.7))
    svg.add(boat_group(svg, 650, 220, 0.7))
    svg.add('<path d="M600 120 q30 -8 60 0 t60 0 M590 220 q30 -8 60 0 t60 0" fill="none" '
            'stroke="#3ba7e0" stroke-width="3" stroke-linecap="round"/>')
    svg.save("Hlp6")

    # 7: high scores
    svg = page(7, "Рекорды")
    lines(svg, 16, 58, [
        "Десять лучших результатов хранятся",
        "в таблице рекордов.",
        "Побили рекорд — впишите своё имя",
        "и нажмите Enter. Отметьте галочку —",
        "и очки уйдут в мировую таблицу рекордов.",
        "«Мировые рекорды» откроет её в браузере,",
        "«Очистить» сбрасывает таблицу на этом компьютере.",
    ])
    svg.add(txt(16, 232, "Удачного клёва!", 24, "#1e5fa8"))
    svg.add(trophy_group(svg, 620, 150))
    svg.add(fish_group(svg, 7, 620, 240))
    svg.save("Hlp7")


# ---------------------------------------------------------------- manifest

def manifest():
    rows = [("Fon", "Fon", "-", "#000000"), ("Fon1", "Fon1", "-", "#000000"),
            ("Fon2", "Fon2", "-", "#000000"), ("Fon3", "Fon3", "-", "#000000")]
    lit = lambda names: [(n, n, "#FF00FF", OUT) for n in names]
    rows += lit(["MP", "Start", "Opt", "HScores", "Help", "Visit", "Exit"])
    rows += [(n, n, "#FF00FF", OUT) for n in ("FonOpt", "FonHScr", "FonHelp", "FonMP", "FonMP2")]
    rows += lit(["Win", "Full", "On", "Off", "OptBack", "Clear", "World", "HScrBack", "Previos",
                 "Next", "BCreate", "BJoin", "BUpdate", "BDirect", "BackMP", "BStart", "BReady",
                 "BRndCnt"])
    rows += [("Qtns", "Qtns", "#FF00FF", OUT), ("Table", "Table", "#FF00FF", "#000000")]
    rows += [(f"Hlp{n}", f"Hlp{n}", "#FF00FF", PAPER_MATTE) for n in range(1, 8)]
    with open(os.path.join(HERE, "..", "menu.manifest"), "w", encoding="utf-8") as f:
        f.write("# Menu image library (Data/MenuImgs.dxg), in library order; written by "
                "menu/draw_menu.py.\n# Entries 0 to 3 are taken by position: the main menu and "
                "the three game backgrounds.\n")
        f.write("# name source patternWidth patternHeight skipWidth skipHeight key matte "
                "systemMemory\n")
        for name, src, key, matte in rows:
            f.write(f"{name} {src} 0 0 0 0 {key} {matte.upper()} 0\n")
        # the check box is a sheet of two frames: empty, ticked
        f.write(f"Chk Chk 24 36 0 0 #FF00FF {DIALOG_MATTE.upper()} 0\n")


if __name__ == "__main__":
    main_background()
    for c in MAIN + OPTIONS + HISCORES + HELP + LOBBY + ROOM:
        write_lit(c)
    options_panel()
    hiscores_panel()
    help_panel()
    lobby_panel()
    room_panel()
    dialog()
    check_box()
    standings_table()
    help_pages()
    manifest()
