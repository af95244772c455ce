#!/usr/bin/python3
"""Writes the kit's model directories, reproducibly from a seed.

  make_models.py --seed N --out DIR [--kind NAME ...] [--converter PATH] [--jobs N]
  make_models.py --list

For every kind (all of them by default) DIR/NAME/ receives tokenizer.bin, model-kit.json and,
for the streaming kinds, streaming_config.json; the graphs are written as ONNX files to
DIR/onnx-sources/NAME/ and, when --converter names quillvane-ort-convert, converted into
DIR/NAME/*.ort. The same seed always gives the same bytes.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from quillvane_kit import catalog  # noqa: E402

SOURCES = "onnx-sources"


def _fresh_dir(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    os.makedirs(path)


def write_entry(e, seed, out):
    """Writes one directory; returns the (onnx, ort) path pairs still to convert."""
    model_dir = os.path.join(out, e.name)
    source_dir = os.path.join(out, SOURCES, e.name)
    _fresh_dir(model_dir)
    _fresh_dir(source_dir)
    for name, data in sorted(catalog.text_files(e, seed).items()):
        with open(os.path.join(model_dir, name), "wb") as f:
            f.write(data)
    pending = []
    for stem, model in sorted(catalog.graphs(e, seed).items()):
        source = os.path.join(source_dir, stem + ".onnx")
        with open(source, "wb") as f:
            f.write(model.SerializeToString())
        pending.append((source, os.path.join(model_dir, stem + ".ort")))
    return pending


def convert_all(converter, pending, jobs):
    def convert(pair):
        result = subprocess.run([converter, pair[0], pair[1]], capture_output=True, text=True)
        return pair, result

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for (source, _), result in pool.map(convert, pending):
            if result.returncode != 0:
                failures += 1
                sys.stderr.write(f"make_models: converting {source} failed:\n{result.stderr}")
    return failures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", help="output directory")
    parser.add_argument("--kind", action="append", help="directory to write (repeatable); default all")
    parser.add_argument("--converter", help="path of quillvane-ort-convert; without it only ONNX is written")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--list", action="store_true", help="list the kinds and what is wrong with each")
    args = parser.parse_args(argv)
    if args.list:
        for e in catalog.ENTRIES:
            print(f"{e.name}\tarchitecture {e.architecture}\t{e.defect or 'working model'}")
        return 0
    if not args.out:
        parser.error("--out is required")
    try:
        entries = [catalog.entry(name) for name in args.kind] if args.kind else catalog.ENTRIES
    except KeyError as error:
        parser.error(str(error))
    pending = []
    for e in entries:
        pending += write_entry(e, args.seed, args.out)
    if args.converter and convert_all(args.converter, pending, max(1, args.jobs)):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
