"""Ambrel's rules for Bazel: Pravex animations and Stroval models converted into Vorn files.

In the WORKSPACE file, the rules' folder installed with the program:

    local_repository(name = "ambrel", path = "/usr/share/ambrel/bazel")

In a BUILD file:

    load("@ambrel//:ambrel.bzl", "ambrel_assets")

    ambrel_assets(
        name = "assets",
        srcs = glob(["assets/**/*.pravex", "assets/**/*.stroval"]),
        scale = "0.01",  # optional
    )

Each source becomes one output, NAME/PATH.vorn in the package's output folder (PATH: the source's
path below the package, so that two folders' idle.pravex stay apart), made by one action that runs

    ambrel --strict --verbose --skip-pause --scale SCALE -o OUTPUT SOURCE

in the sandbox: it reads the source alone and writes the declared output alone, asks for nothing
and depends on no folder, home or clock, and a broken source fails the build with its reason. The
converter writes the same bytes on every machine, so the actions are cached, locally
(--disk_cache) and on a shared cache (--remote_cache), and can run on a farm: the converter is an
input of each action, sent with the sources.
"""

_EXTENSIONS = ["pravex", "stroval"]

def _below_package(ctx, src):
    """The source's path below the package of the rule, or its whole path when it lies elsewhere."""
    path = src.short_path
    if path.startswith("../"):
        return "external/" + path[len("../"):]
    prefix = ctx.label.package + "/" if ctx.label.package else ""
    return path[len(prefix):] if path.startswith(prefix) else path

def _check_scale(scale):
    # The converter takes a decimal number (or inf and nan); anything else would become an input.
    if not scale or not all([c in "0123456789.+-eE" for c in scale.elems()]):
        fail("scale must be a decimal number such as \"0.01\", not \"%s\"" % scale)

def _ambrel_assets_impl(ctx):
    _check_scale(ctx.attr.scale)
    outputs = []
    sources_of = {}
    for src in ctx.files.srcs:
        if src.extension not in _EXTENSIONS:
            fail("%s: only .pravex and .stroval files are converted" % src.short_path)
        below = _below_package(ctx, src)
        name = ctx.label.name + "/" + below[:-len(src.extension)] + "vorn"
        if name in sources_of:
            fail("%s and %s would both become %s: rename one of them" %
                 (sources_of[name], src.short_path, name))
        sources_of[name] = src.short_path
        output = ctx.actions.declare_file(name)
        arguments = ctx.actions.args()
        arguments.add_all(["--strict", "--verbose", "--skip-pause", "--scale", ctx.attr.scale])
        arguments.add("-o", output)
        arguments.add(src)
        ctx.actions.run(
            executable = ctx.executable._ambrel,
            arguments = [arguments],
            inputs = [src],
            outputs = [output],
            mnemonic = "AmbrelConvert",
            progress_message = "Converting %s" % src.short_path,
        )
        outputs.append(output)
    return [DefaultInfo(files = depset(outputs))]

ambrel_assets = rule(
    implementation = _ambrel_assets_impl,
    doc = "Converts each Pravex or Stroval source into a Vorn file of the same path.",
    attrs = {
        "srcs": attr.label_list(
            allow_files = [".pravex", ".stroval"],
            mandatory = True,
            doc = "The .pravex and .stroval files.",
        ),
        "scale": attr.string(
            default = "1",
            doc = "Every distance is multiplied by this decimal number.",
        ),
        "_ambrel": attr.label(
            default = Label("//:bin/ambrel"),
            allow_single_file = True,
            executable = True,
            cfg = "exec",
        ),
    },
)
