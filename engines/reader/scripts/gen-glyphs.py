#!/usr/bin/python3
# Writes src/pdf/glyph_names.inc: glyph names as fonts' /Differences and
# built-in encodings use them, each with its Unicode character, sorted for
# binary search; and the single-byte encodings PDF names (WinAnsi and
# MacRoman from Python's codecs, Standard and PDFDoc from their tables).
# Run by hand when the list changes; the output is committed.
import sys, unicodedata

names = {}
accents = {"acute": "ACUTE", "grave": "GRAVE", "circumflex": "CIRCUMFLEX", "dieresis": "DIAERESIS",
           "tilde": "TILDE", "ring": "RING ABOVE", "cedilla": "CEDILLA", "caron": "CARON", "macron": "MACRON",
           "breve": "BREVE", "ogonek": "OGONEK", "dotaccent": "DOT ABOVE", "hungarumlaut": "DOUBLE ACUTE",
           "commaaccent": "COMMA BELOW", "commaaccent ": "CEDILLA"}
for letter in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
    names[letter] = ord(letter)
    names[letter.lower()] = ord(letter.lower())
    for acc, uname in accents.items():
        for case, ch in (("CAPITAL", letter), ("SMALL", letter.lower())):
            try:
                found = unicodedata.lookup(f"LATIN {case} LETTER {letter} WITH {uname}")
                if len(found) == 1:
                    names.setdefault(ch + acc.strip(), ord(found))
            except KeyError:
                pass
digits = "zero one two three four five six seven eight nine".split()
for i, d in enumerate(digits):
    names[d] = 0x30 + i
greek = {"Alpha": 0x391, "Beta": 0x392, "Gamma": 0x393, "Delta": 0x394, "Epsilon": 0x395, "Zeta": 0x396,
         "Eta": 0x397, "Theta": 0x398, "Iota": 0x399, "Kappa": 0x39A, "Lambda": 0x39B, "Mu": 0x39C, "Nu": 0x39D,
         "Xi": 0x39E, "Omicron": 0x39F, "Pi": 0x3A0, "Rho": 0x3A1, "Sigma": 0x3A3, "Tau": 0x3A4,
         "Upsilon": 0x3A5, "Phi": 0x3A6, "Chi": 0x3A7, "Psi": 0x3A8, "Omega": 0x3A9}
for n, c in greek.items():
    names[n] = c
    names[n.lower()] = c + 0x20
names["sigma1"] = 0x3C2
names["theta1"] = 0x3D1
names["phi1"] = 0x3D5
names["omega1"] = 0x3D6
names["mu"] = 0xB5  # the micro sign, as the Latin encodings carry it
names["Delta"] = 0x2206
names["Omega"] = 0x2126
other = {
    "space": 0x20, "exclam": 0x21, "quotedbl": 0x22, "numbersign": 0x23, "dollar": 0x24, "percent": 0x25,
    "ampersand": 0x26, "quotesingle": 0x27, "parenleft": 0x28, "parenright": 0x29, "asterisk": 0x2A,
    "plus": 0x2B, "comma": 0x2C, "hyphen": 0x2D, "period": 0x2E, "slash": 0x2F, "colon": 0x3A,
    "semicolon": 0x3B, "less": 0x3C, "equal": 0x3D, "greater": 0x3E, "question": 0x3F, "at": 0x40,
    "bracketleft": 0x5B, "backslash": 0x5C, "bracketright": 0x5D, "asciicircum": 0x5E, "underscore": 0x5F,
    "grave": 0x60, "braceleft": 0x7B, "bar": 0x7C, "braceright": 0x7D, "asciitilde": 0x7E,
    "exclamdown": 0xA1, "cent": 0xA2, "sterling": 0xA3, "currency": 0xA4, "yen": 0xA5, "brokenbar": 0xA6,
    "section": 0xA7, "copyright": 0xA9, "ordfeminine": 0xAA, "guillemotleft": 0xAB,
    "logicalnot": 0xAC, "registered": 0xAE, "degree": 0xB0, "plusminus": 0xB1,
    "twosuperior": 0xB2, "threesuperior": 0xB3, "acute": 0xB4, "paragraph": 0xB6, "periodcentered": 0xB7,
    "cedilla": 0xB8, "onesuperior": 0xB9, "ordmasculine": 0xBA, "guillemotright": 0xBB, "onequarter": 0xBC,
    "onehalf": 0xBD, "threequarters": 0xBE, "questiondown": 0xBF, "AE": 0xC6, "Eth": 0xD0,
    "multiply": 0xD7, "Oslash": 0xD8, "Thorn": 0xDE, "germandbls": 0xDF, "ae": 0xE6, "eth": 0xF0,
    "divide": 0xF7, "oslash": 0xF8, "thorn": 0xFE, "dotlessi": 0x131, "dotlessj": 0x237, "Lslash": 0x141,
    "lslash": 0x142, "OE": 0x152, "oe": 0x153, "florin": 0x192, "circumflex": 0x2C6, "caron": 0x2C7,
    "breve": 0x2D8, "dotaccent": 0x2D9, "ring": 0x2DA, "ogonek": 0x2DB, "tilde": 0x2DC,
    "hungarumlaut": 0x2DD, "macron": 0xAF, "dieresis": 0xA8, "endash": 0x2013, "emdash": 0x2014,
    "quoteleft": 0x2018, "quoteright": 0x2019, "quotesinglbase": 0x201A, "quotedblleft": 0x201C,
    "quotedblright": 0x201D, "quotedblbase": 0x201E, "dagger": 0x2020, "daggerdbl": 0x2021,
    "bullet": 0x2022, "ellipsis": 0x2026, "perthousand": 0x2030, "guilsinglleft": 0x2039,
    "guilsinglright": 0x203A, "fraction": 0x2044, "Euro": 0x20AC, "trademark": 0x2122, "minus": 0x2212,
    "fi": 0xFB01, "fl": 0xFB02, "ff": 0xFB00, "ffi": 0xFB03, "ffl": 0xFB04, "nbspace": 0xA0,
    "sfthyphen": 0xAD, "Idotaccent": 0x130, "Dcroat": 0x110, "dcroat": 0x111, "Hbar": 0x126, "hbar": 0x127,
    "kgreenlandic": 0x138, "Ldot": 0x13F, "ldot": 0x140, "napostrophe": 0x149, "Eng": 0x14A, "eng": 0x14B,
    "Tbar": 0x166, "tbar": 0x167, "longs": 0x17F, "IJ": 0x132, "ij": 0x133, "quotereversed": 0x201B,
    "visiblespace": 0x2423, "arrowleft": 0x2190, "arrowup": 0x2191, "arrowright": 0x2192, "arrowdown": 0x2193,
    "arrowboth": 0x2194, "arrowdblleft": 0x21D0, "arrowdblright": 0x21D2, "arrowdblboth": 0x21D4,
    "infinity": 0x221E, "partialdiff": 0x2202, "summation": 0x2211, "product": 0x220F, "radical": 0x221A,
    "integral": 0x222B, "approxequal": 0x2248, "notequal": 0x2260, "lessequal": 0x2264,
    "greaterequal": 0x2265, "lozenge": 0x25CA, "asteriskmath": 0x2217, "element": 0x2208,
    "universal": 0x2200, "existential": 0x2203, "emptyset": 0x2205, "intersection": 0x2229, "union": 0x222A,
    "propersubset": 0x2282, "propersuperset": 0x2283, "reflexsubset": 0x2286, "reflexsuperset": 0x2287,
    "angleleft": 0x2329, "angleright": 0x232A, "logicaland": 0x2227, "logicalor": 0x2228,
    "similar": 0x223C, "equivalence": 0x2261, "proportional": 0x221D, "degreesign": 0xB0,
    "dotmath": 0x22C5, "circleplus": 0x2295, "circlemultiply": 0x2297, "perpendicular": 0x22A5,
    "aleph": 0x2135, "weierstrass": 0x2118, "Ifraktur": 0x2111, "Rfraktur": 0x211C, "nabla": 0x2207,
    "club": 0x2663, "diamond": 0x2666, "heart": 0x2665, "spade": 0x2660, "dotlessi.sc": 0x131,
    "exclamsmall": 0x21, "zerooldstyle": 0x30, "commaaccent": 0x326, "Ohorn": 0x1A0, "ohorn": 0x1A1,
    "Uhorn": 0x1AF, "uhorn": 0x1B0, "tonos": 0x384, "dieresistonos": 0x385, "afii61289": 0x2113,
    "afii00208": 0x2015, "figuredash": 0x2012, "onedotenleader": 0x2024, "twodotenleader": 0x2025,
    "colonmonetary": 0x20A1, "franc": 0x20A3, "lira": 0x20A4, "peseta": 0x20A7, "dong": 0x20AB,
    "estimated": 0x212E, "onethird": 0x2153, "twothirds": 0x2154, "oneeighth": 0x215B,
    "threeeighths": 0x215C, "fiveeighths": 0x215D, "seveneighths": 0x215E, "house": 0x2302,
    "filledbox": 0x25A0, "H22073": 0x25A1, "triagup": 0x25B2, "triagrt": 0x25BA, "triagdn": 0x25BC,
    "triaglf": 0x25C4, "circle": 0x25CB, "H18533": 0x25CF, "openbullet": 0x25E6, "checkmark": 0x2713,
    "uni00A0": 0xA0,
}
names.update(other)
for k in list(names):
    if names[k] > 0x10FFFF:
        del names[k]

std = {}
for c in range(0x20, 0x7F):
    std[c] = c
std[0x27] = 0x2019
std[0x60] = 0x2018
std.update({0xA1: 0xA1, 0xA2: 0xA2, 0xA3: 0xA3, 0xA4: 0x2044, 0xA5: 0xA5, 0xA6: 0x192, 0xA7: 0xA7, 0xA8: 0xA4,
            0xA9: 0x27, 0xAA: 0x201C, 0xAB: 0xAB, 0xAC: 0x2039, 0xAD: 0x203A, 0xAE: 0xFB01, 0xAF: 0xFB02,
            0xB1: 0x2013, 0xB2: 0x2020, 0xB3: 0x2021, 0xB4: 0xB7, 0xB6: 0xB6, 0xB7: 0x2022, 0xB8: 0x201A,
            0xB9: 0x201E, 0xBA: 0x201D, 0xBB: 0xBB, 0xBC: 0x2026, 0xBD: 0x2030, 0xBF: 0xBF, 0xC1: 0x60,
            0xC2: 0xB4, 0xC3: 0x2C6, 0xC4: 0x2DC, 0xC5: 0xAF, 0xC6: 0x2D8, 0xC7: 0x2D9, 0xC8: 0xA8, 0xCA: 0x2DA,
            0xCB: 0xB8, 0xCD: 0x2DD, 0xCE: 0x2DB, 0xCF: 0x2C7, 0xD0: 0x2014, 0xE1: 0xC6, 0xE3: 0xAA, 0xE8: 0x141,
            0xE9: 0xD8, 0xEA: 0x152, 0xEB: 0xBA, 0xF1: 0xE6, 0xF5: 0x131, 0xF8: 0x142, 0xF9: 0xF8, 0xFA: 0x153,
            0xFB: 0xDF})

def codec(name):
    out = {}
    for c in range(256):
        try:
            out[c] = ord(bytes([c]).decode(name))
        except UnicodeDecodeError:
            pass
    return out

win = {c: u for c, u in codec("cp1252").items() if c >= 0x20}
# WinAnsi draws a bullet for the codes cp1252 leaves undefined.
for c in (0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D):
    win[c] = 0x2022
mac = {c: u for c, u in codec("mac_roman").items() if c >= 0x20}
pdfdoc = {c: c for c in range(256) if c not in range(0x7F, 0xA1)}
for c in (0x09, 0x0A, 0x0D):
    pdfdoc[c] = c
pdfdoc.update({0x18: 0x2D8, 0x19: 0x2C7, 0x1A: 0x2C6, 0x1B: 0x2D9, 0x1C: 0x2DD, 0x1D: 0x2DB, 0x1E: 0x2DA,
               0x1F: 0x2DC})
for i, u in enumerate([0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x192, 0x2044, 0x2039, 0x203A, 0x2212,
                       0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x141,
                       0x152, 0x160, 0x178, 0x17D, 0x131, 0x142, 0x153, 0x161, 0x17E]):
    pdfdoc[0x80 + i] = u
pdfdoc[0xA0] = 0x20AC

out = sys.stdout
out.write("// Generated by engines/reader/scripts/gen-glyphs.py; do not edit.\n")
out.write("static constexpr GlyphName kGlyphNames[] = {\n")
for n in sorted(names):
    out.write(f'    {{"{n}", 0x{names[n]:04X}}},\n')
out.write("};\n")
for label, table in (("kStandard", std), ("kWinAnsi", win), ("kMacRoman", mac), ("kPdfDoc", pdfdoc)):
    out.write(f"static constexpr uint16_t {label}[256] = {{")
    for c in range(256):
        if c % 12 == 0:
            out.write("\n   ")
        out.write(f" 0x{table.get(c, 0):04X},")
    out.write("\n};\n")
