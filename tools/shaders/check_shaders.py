#!/usr/bin/env python3
"""Judges the GLSL under src/vdr/gl/shaders/ against an ES compiler and the group tables.

For every shader group and every variant worth trying (all properties as attributes, all as
uniforms, each one alone as a uniform, each one alone as an attribute, and the overdraw
inspector) it assembles both stages as the programs are built, compiles and links them with
glslangValidator, and reads the preprocessed text to check that
- the declared attributes are the table's rows that the variant keeps, at their table positions
  and with the table's types;
- the vertex outputs and the fragment inputs agree in name, type, precision and interpolation;
- each stage declares exactly the blocks the table gives it, each block with the table's members,
  std140 offsets and size;
- the samplers are the texture table's, and nothing else is a loose uniform.

    python3 tools/shaders/check_shaders.py [--glslang PATH] [--self-test]

With --self-test it plants known faults in a copy of the sources and fails unless it finds each.

Exits 1 and prints every finding when something is wrong."""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shader_catalogue as catalogue  # noqa: E402

RENDERER_DEFINES = "#define DEVICE_PIXEL_RATIO 1.0\n"
OVERDRAW_DEFINES = RENDERER_DEFINES + "#define OVERDRAW_INSPECTOR\n"
PRECISIONS = ("lowp", "mediump", "highp")
# Default float and int precision of each stage (the preludes set float; int is the language default).
DEFAULT_PRECISION = {"vertex": "highp", "fragment": "mediump"}
EXTENSION = {"vertex": "vert", "fragment": "frag"}

ATTRIBUTE = re.compile(r"^\s*layout\s*\(\s*location\s*=\s*(\d+)\s*\)\s*in\s+([\w\s]+?)\s+(\w+)\s*;", re.M)
VARYING = re.compile(r"^\s*((?:flat|smooth|centroid)\s+)*(in|out)\s+([\w\s]+?)\s+(\w+)\s*;", re.M)
BLOCK = re.compile(r"layout\s*\(\s*std140\s*\)\s*uniform\s+(\w+)\s*\{([^}]*)\}\s*;")
UNIFORM = re.compile(r"^\s*uniform\s+([\w\s]+?)\s+(\w+)\s*;", re.M)
MEMBER = re.compile(r"^\s*([\w\s]+?)\s+(\w+)\s*$")


def split_type(text):
    """(precision or None, base type) of a declared type such as "highp vec2"."""
    words = text.split()
    precision = next((w for w in words if w in PRECISIONS), None)
    base = [w for w in words if w not in PRECISIONS]
    return precision, " ".join(base)


def effective(text, stage):
    """A declared type with the stage's default precision made explicit for float and int types."""
    precision, base = split_type(text)
    if precision is None and base not in ("bool",) and not base.startswith("sampler"):
        precision = DEFAULT_PRECISION[stage]
    return (precision or "") + " " + base


def variants(group):
    names = catalogue.uniform_properties(group)
    sets = [(), tuple(names)]
    sets += [(n,) for n in names]
    sets += [tuple(m for m in names if m != n) for n in names]
    unique = []
    for s in sets:
        if s not in unique:
            unique.append(s)
    result = [(RENDERER_DEFINES, s) for s in unique]
    result.append((OVERDRAW_DEFINES, ()))
    if names:
        result.append((OVERDRAW_DEFINES, tuple(names)))
    return result


class Checker:
    def __init__(self, glslang, workdir):
        self.glslang = glslang
        self.workdir = workdir
        self.findings = []
        self.compiled = 0

    def fail(self, where, text):
        self.findings.append("%s: %s" % (where, text))

    def run(self, args):
        return subprocess.run([self.glslang] + args, capture_output=True, text=True)

    def check_tables(self, data):
        blocks = data["blocks"]
        names = set()
        for group in data["groups"]:
            where = group["name"]
            if group["name"] in names:
                self.fail(where, "shader name appears twice")
            names.add(group["name"])
            rows = group["attributes"]
            if not rows or rows[0][0] != group["first"]:
                self.fail(where, "the first attribute %r is not at location 0" % group["first"])
            ids = [row[2] for row in rows]
            if len(set(ids)) != len(ids) or any(i < 0 or i > 10 for i in ids):
                self.fail(where, "attribute ids must be distinct and within 0-10: %r" % ids)
            for name, _, _, uniform in rows:
                if uniform is not None and uniform != "u_" + name[2:]:
                    self.fail(where, "%s is replaced by %s, not by its own uniform" % (name, uniform))
            for block, binding, stages in group["blocks"]:
                if block not in blocks:
                    self.fail(where, "unknown block %s" % block)
                if not 0 <= binding <= 4:
                    self.fail(where, "binding %d of %s is outside 0-4" % (binding, block))
            if not group["name"].endswith("Shader"):
                self.fail(where, "a shader name ends with \"Shader\"")
            texture_ids = [t[1] for t in group["textures"]]
            if any(i not in (0, 1) for i in texture_ids):
                self.fail(where, "texture ids must be 0 or 1")
        ids = [g["id"] for g in data["groups"]]
        if len(set(ids)) != len(ids):
            self.fail("groups", "shader ids must be distinct: %r" % ids)
        for name, block in blocks.items():
            types = [split_type(t)[1] for _, t, _ in block["fields"]]
            offsets, size = catalogue.std140_layout(types)
            table = [f[0] for f in block["fields"]]
            if offsets != table:
                self.fail(name, "std140 offsets %r differ from the table's %r" % (offsets, table))
            if size != block["size"]:
                self.fail(name, "std140 size %d differs from the table's %d" % (size, block["size"]))

    def preprocess(self, path):
        result = self.run(["-E", path])
        if result.returncode != 0:
            return None
        return result.stdout

    def check_variant(self, data, group, defines, props, index):
        """The findings of one program variant; runs on a pool thread."""
        label = "%s [%s%s]" % (group["name"], ", ".join(props) or "attributes",
                               ", overdraw" if "OVERDRAW" in defines else "")
        findings = []

        def fail(text):
            findings.append("%s: %s" % (label, text))

        extra = catalogue.has_uniform_defines(props)
        workdir = os.path.join(self.workdir, str(index))
        os.makedirs(workdir)
        paths = {}
        for stage in catalogue.STAGES:
            path = os.path.join(workdir, "%s.%s" % (group["file"], EXTENSION[stage]))
            with open(path, "w", encoding="utf-8") as f:
                f.write(catalogue.assemble(group, stage, defines, extra))
            paths[stage] = path
        result = self.run(["-l", paths["vertex"], paths["fragment"]])
        if result.returncode != 0:
            fail("glslangValidator rejects the program:\n" + (result.stdout + result.stderr).strip())
            return findings
        texts = {stage: self.preprocess(paths[stage]) for stage in catalogue.STAGES}
        if any(t is None for t in texts.values()):
            fail("preprocessing failed")
            return findings

        # Attributes.
        declared = [(int(m.group(1)), split_type(m.group(2)), m.group(3)) for m in ATTRIBUTE.finditer(texts["vertex"])]
        expected = [(pos, split_type(row[1]), row[0]) for pos, row in enumerate(group["attributes"])
                    if row[3] is None or row[0] not in props]
        if sorted(declared) != sorted(expected):
            fail("attributes %r, the table wants %r" % (declared, expected))
        if ATTRIBUTE.search(texts["fragment"]):
            fail("the fragment stage declares a located input")

        # Varyings.
        def interface(stage, direction):
            text = ATTRIBUTE.sub("", texts[stage])
            found = {}
            for m in VARYING.finditer(text):
                if m.group(2) != direction or m.group(4) == "fragColor":
                    continue
                found[m.group(4)] = ((m.group(1) or "").split(), effective(m.group(3), stage))
            return found

        outs = interface("vertex", "out")
        ins = interface("fragment", "in")
        for name in sorted(set(outs) | set(ins)):
            if name not in ins:
                fail("vertex output %s is not a fragment input" % name)
            elif name not in outs:
                fail("fragment input %s is not a vertex output" % name)
            elif outs[name] != ins[name]:
                fail("%s is %r in the vertex stage and %r in the fragment stage" % (name, outs[name], ins[name]))

        # Uniform blocks and samplers.
        tabled = {}
        for block, binding, stages in group["blocks"]:
            tabled[block] = stages
        for block, stages in group.get("untabledBlocks", []):
            tabled[block] = stages
        samplers = set()
        for stage in catalogue.STAGES:
            letter = stage[0]
            text = texts[stage]
            found = {}
            for m in BLOCK.finditer(text):
                members = []
                for line in m.group(2).split(";"):
                    if line.strip():
                        mm = MEMBER.match(line)
                        if not mm:
                            fail("cannot read member %r of %s" % (line, m.group(1)))
                            continue
                        members.append((split_type(mm.group(1)), mm.group(2)))
                found[m.group(1)] = members
            wanted = {b for b, s in tabled.items() if letter in s}
            if set(found) != wanted:
                fail("%s stage declares blocks %s, the table wants %s" % (stage, sorted(found), sorted(wanted)))
            for name, members in found.items():
                if name not in data["blocks"]:
                    continue
                table = [(split_type(t), n) for _, t, n in data["blocks"][name]["fields"]]
                if members != table:
                    fail("%s stage declares %s as %r, the table has %r" % (stage, name, members, table))
            for m in UNIFORM.finditer(BLOCK.sub("", text)):
                precision, base = split_type(m.group(1))
                if base == "sampler2D":
                    samplers.add(m.group(2))
                else:
                    fail("loose uniform %s outside the blocks" % m.group(2))
        wanted_samplers = {t[0] for t in group["textures"]}
        if samplers != wanted_samplers:
            fail("samplers %s, the texture table has %s" % (sorted(samplers), sorted(wanted_samplers)))
        return findings

    def check(self, data):
        self.check_tables(data)
        jobs = []
        for group in data["groups"]:
            for stage in catalogue.STAGES:
                if not os.path.exists(os.path.join(catalogue.SHADERS, "%s.%s.glsl" % (group["file"], stage))):
                    self.fail(group["name"], "no %s body" % stage)
                    break
            else:
                jobs += [(group, defines, props) for defines, props in variants(group)]
        # glslangValidator runs are independent: a few at a time, findings kept in catalogue order.
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = pool.map(lambda job: self.check_variant(data, job[1][0], job[1][1], job[1][2], job[0]),
                               enumerate(jobs))
            for findings in results:
                self.compiled += 1
                self.findings += findings


# Faults the judge must find: (file, text, replacement). Each is planted alone in a copy of the sources.
PLANTED_FAULTS = [
    ("circle.fragment.glsl", "in highp vec3 v_data;", "in mediump vec3 v_data;"),
    ("line.vertex.glsl", "(location = 7) in mediump vec2 a_width;", "(location = 6) in mediump vec2 a_width;"),
    ("line.vertex.glsl", "(location = 7) in mediump vec2 a_width;", "(location = 8) in mediump vec2 a_width;"),
    ("include/symbol_tile_props_ubo.glsl", "    bool u_is_halo;\n", "    bool u_is_halo;\n    bool u_extra;\n"),
    ("include/line_fragment.glsl", "in highp vec2 v_width2;", "in mediump vec2 v_width2;"),
    ("fill.vertex.glsl", "    highp float u_opacity_t;", "    lowp float u_opacity_t;"),
    ("raster.fragment.glsl", "uniform sampler2D u_image1;", "uniform sampler2D u_image1;\nuniform float u_loose;"),
    ("raster.fragment.glsl", "uniform sampler2D u_image1;", ""),
    ("heatmap.vertex.glsl", "#ifndef HAS_UNIFORM_u_radius", "#ifndef HAS_UNIFORM_u_radius_"),
    ("debug.fragment.glsl", "fragColor = mix(", "fragColor = mixed("),
    ("background.fragment.glsl", "uniform BackgroundPropsUBO", "uniform BackgroundUBO"),
    ("fill_extrusion.vertex.glsl", "out highp vec4 v_color;", "out highp vec4 v_color;\nout highp float v_unread;"),
    ("prelude.fragment.glsl", "precision mediump float;", ""),
]


def groups_reading(data, file_name):
    """The groups to judge after planting a fault in a source file: a few for a prelude, the first user of an
    include piece, the group itself for a body."""
    stem = file_name.split(".")[0]
    if stem == "prelude":
        return data["groups"][:3]
    if not file_name.startswith("include/"):
        return [g for g in data["groups"] if g["file"] == stem]
    piece = file_name[len("include/"):]
    for group in data["groups"]:
        for stage in catalogue.STAGES:
            text = catalogue.read_text(os.path.join(catalogue.SHADERS, "%s.%s.glsl" % (group["file"], stage)))
            if piece in catalogue.includes(text):
                return [group]
    return []


def self_test(glslang):
    """Plants each fault in a copy of the sources and expects findings; returns the faults the judge missed."""
    data = catalogue.load()
    missed = []
    original = catalogue.SHADERS
    try:
        for file_name, text, replacement in PLANTED_FAULTS:
            with tempfile.TemporaryDirectory(prefix="veldra-shaders-") as workdir:
                sources = os.path.join(workdir, "shaders")
                shutil.copytree(original, sources)
                path = os.path.join(sources, file_name)
                content = catalogue.read_text(path)
                if text not in content:
                    missed.append("%s: the text to replace is gone: %r" % (file_name, text))
                    continue
                with open(path, "w", encoding="utf-8") as f:
                    f.write(content.replace(text, replacement, 1))
                catalogue.SHADERS = sources
                checker = Checker(glslang, workdir)
                checker.check(dict(data, groups=groups_reading(data, file_name)))
                if not checker.findings:
                    missed.append("%s: %r -> %r went unnoticed" % (file_name, text, replacement))
    finally:
        catalogue.SHADERS = original
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--glslang", default=shutil.which("glslangValidator"))
    parser.add_argument("--self-test", action="store_true", help="plant known faults and expect the judge to find each")
    args = parser.parse_args()
    if not args.glslang:
        print("glslangValidator not found (Debian package glslang-tools)", file=sys.stderr)
        return 2
    if args.self_test:
        missed = self_test(args.glslang)
        for line in missed:
            print(line)
        print("%d planted faults, %d missed" % (len(PLANTED_FAULTS), len(missed)))
        return 1 if missed else 0
    data = catalogue.load()
    with tempfile.TemporaryDirectory(prefix="veldra-shaders-") as workdir:
        checker = Checker(args.glslang, workdir)
        checker.check(data)
    for finding in checker.findings:
        print(finding)
    print("%d shader groups, %d programs compiled, %d findings" % (len(data["groups"]), checker.compiled,
                                                                    len(checker.findings)))
    return 1 if checker.findings else 0


if __name__ == "__main__":
    sys.exit(main())
