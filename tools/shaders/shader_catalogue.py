"""The shader catalogue as the generator and the checker read it: the group tables of
tools/shaders/shader_groups.json and the GLSL bodies and preludes under src/vdr/gl/shaders/."""

import json
import os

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


def prelude(stage):
    return read_text(os.path.join(SHADERS, "prelude.%s.glsl" % stage))


def body(group, stage):
    return read_text(os.path.join(SHADERS, "%s.%s.glsl" % (group["file"], stage)))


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
