"""What the Linux-against-Windows agreement tests share: the environment both programs run in,
and the fuzz seeds as source files."""
import os
import subprocess


def environment():
    env = {k: v for k, v in os.environ.items() if k not in ("TERM",) and not k.startswith("AMBREL_")}
    env.update(NO_COLOR="1", WINEDEBUG=env.get("WINEDEBUG", "-all"),
               WINEDLLOVERRIDES=env.get("WINEDLLOVERRIDES", "mscoree,mshtml="))
    return env


def add_fuzz_seeds(seed_assets, folder):
    """Writes the Pravex and Stroval reader seeds into `folder` as TARGET-NAME.EXTENSION files."""
    for target, extension in (("pravex_reader", "pravex"), ("stroval_reader", "stroval")):
        seeds = os.path.join(folder, target)
        subprocess.run([seed_assets, target, seeds], check=True)
        for name in sorted(os.listdir(seeds)):
            os.rename(os.path.join(seeds, name), os.path.join(folder, f"{target}-{name}.{extension}"))
        os.rmdir(seeds)
