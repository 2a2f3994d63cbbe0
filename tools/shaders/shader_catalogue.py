"""The shader catalogue as the generator and the checker read it: the group tables of
tools/shaders/shader_groups.json and the GLSL bodies and preludes under src/vdr/gl/shaders/.

A body may pull in a shared piece of src/vdr/gl/shaders/include/ (a uniform block several stages
declare, functions several shaders share) with a line `#include "name.glsl"`; the piece's text
takes the line's place, so both the generated C++ and the judge see plain GLSL."""

import json
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "tools", "shaders", "shader_groups.json")
SHADERS = os.path.join(ROOT, "src", "vdr", "gl", "shaders")
STAGES = ("vertex", "fragment")


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def load():
    with open(DATA, encoding="utf-8") as f:
        return json.load(f)


INCLUDE = re.compile(r'^#include "([\w.]+)"\n', re.M)


def expand(text, seen=()):
    def piece(match):
        name = match.group(1)
        if name in seen:
            raise SystemExit("shader include cycle through " + name)
        return expand(read_text(os.path.join(SHADERS, "include", name)), seen + (name,))

    return INCLUDE.sub(piece, text)


def includes(text):
    """The include pieces a text reaches, directly or through other pieces."""
    found = set()
    pending = INCLUDE.findall(text)
    while pending:
        name = pending.pop()
        if name not in found:
            found.add(name)
            pending += INCLUDE.findall(read_text(os.path.join(SHADERS, "include", name)))
    return found


def prelude(stage):
    return expand(read_text(os.path.join(SHADERS, "prelude.%s.glsl" % stage)))


def body(group, stage):
    return expand(read_text(os.path.join(SHADERS, "%s.%s.glsl" % (group["file"], stage))))


def uniform_properties(group):
    """Attribute names that a variant may pass as uniforms, in table order."""
    return [row[0] for row in group["attributes"] if row[3] is not None]


def has_uniform_defines(names):
    """The variant's extra defines: one line per property, the attribute name without its "a_"."""
    lines = []
    for name in names:
        rest = name[2:] if name.startswith("a_") else name
        lines.append("#define HAS_UNIFORM_u_%s\n" % rest)
    return "".join(lines)


def assemble(group, stage, renderer_defines, extra_defines):
    """The five strings a program's stage is compiled from, joined."""
    return "#version 300 es\n" + renderer_defines + extra_defines + prelude(stage) + body(group, stage)


# std140: (base alignment, size) of the types the catalogue uses.
STD140 = {
    "bool": (4, 4), "int": (4, 4), "float": (4, 4),
    "vec2": (8, 8), "vec3": (16, 12), "vec4": (16, 16),
    "mat4": (16, 64),
}


def std140_layout(types):
    """Offsets of the members and the block size (rounded up to 16 bytes)."""
    offsets = []
    offset = 0
    for t in types:
        align, size = STD140[t]
        offset = (offset + align - 1) // align * align
        offsets.append(offset)
        offset += size
    return offsets, (offset + 15) // 16 * 16
