#!/usr/bin/python3
"""Writes the speaker-embedding model as an ONNX graph from the trained constants.

  export.py --constants DIR --out MODEL.onnx

Input "waveform" [1, N] float32 (16 kHz, N >= 400); output "embeddings" [1, 512] float32.
The graph computes exactly what frontend.embedding() computes: framing and a DFT as one
strided convolution, power spectrum, log mel energies, a soft speech gate, gated mean and
standard deviation over time, the trained projection and a fixed orthonormal spread to 512
values. The same constants always give the same bytes.
"""

import argparse
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import frontend  # noqa: E402

OPSET = 17
EMBEDDING_SIZE = 512


def build(feature_mean, projection):
    f = frontend
    inits = []

    def const(name, value, dtype=np.float32):
        inits.append(numpy_helper.from_array(np.asarray(value, dtype), name))
        return name

    kernels = const("dft_kernels", f.dft_kernels()[:, None, :])
    mel = const("mel_filters", f.mel_matrix())
    mean_stats = const("feature_mean", feature_mean)
    proj = const("projection", projection)
    spread = const("spread", f.hadamard_rows(projection.shape[1], EMBEDDING_SIZE))
    const("frame_shape", [1, 1, -1], np.int64)
    const("stats_shape", [1, f.FEATURES], np.int64)
    const("halves", [f.BINS, f.BINS], np.int64)
    const("axis_bins", [2], np.int64)
    const("axis_time", [1], np.int64)
    const("mel_floor", f.MEL_FLOOR)
    const("energy_floor", f.ENERGY_FLOOR)
    const("gate_range", f.GATE_RANGE)
    const("gate_slope", f.GATE_SLOPE)
    const("variance_floor", f.VARIANCE_FLOOR)

    n = helper.make_node
    nodes = [
        n("Reshape", ["waveform", "frame_shape"], ["signal"]),
        n("Conv", ["signal", kernels], ["spectra"], strides=[f.HOP], kernel_shape=[f.WINDOW]),
        n("Mul", ["spectra", "spectra"], ["squares"]),
        n("Split", ["squares", "halves"], ["real_squares", "imag_squares"], axis=1),
        n("Add", ["real_squares", "imag_squares"], ["power_by_bin"]),
        n("Transpose", ["power_by_bin"], ["power"], perm=[0, 2, 1]),                    # [1, T, BINS]
        n("MatMul", ["power", mel], ["mel_energy"]),
        n("Add", ["mel_energy", "mel_floor"], ["mel_floored"]),
        n("Log", ["mel_floored"], ["log_mel"]),
        n("ReduceMean", ["log_mel"], ["frame_level"], axes=[2], keepdims=1),
        n("Sub", ["log_mel", "frame_level"], ["shape_mel"]),                            # level-free
        n("ReduceSum", ["power", "axis_bins"], ["frame_power"], keepdims=1),
        n("Add", ["frame_power", "energy_floor"], ["frame_power_floored"]),
        n("Log", ["frame_power_floored"], ["energy"]),                                  # [1, T, 1]
        n("ReduceMax", ["energy"], ["loudest"], axes=[1], keepdims=1),
        n("Sub", ["energy", "loudest"], ["relative_energy"]),
        n("Add", ["relative_energy", "gate_range"], ["gate_offset"]),
        n("Mul", ["gate_offset", "gate_slope"], ["gate_logit"]),
        n("Sigmoid", ["gate_logit"], ["gate"]),
        n("ReduceSum", ["gate", "axis_time"], ["gate_total"], keepdims=1),
        n("Mul", ["gate", "shape_mel"], ["gated_mel"]),
        n("ReduceSum", ["gated_mel", "axis_time"], ["gated_sum"], keepdims=1),
        n("Div", ["gated_sum", "gate_total"], ["stat_mean"]),                          # [1, 1, BANDS]
        n("Sub", ["shape_mel", "stat_mean"], ["deviation"]),
        n("Mul", ["deviation", "deviation"], ["squared_deviation"]),
        n("Mul", ["gate", "squared_deviation"], ["gated_squares"]),
        n("ReduceSum", ["gated_squares", "axis_time"], ["gated_square_sum"], keepdims=1),
        n("Div", ["gated_square_sum", "gate_total"], ["variance"]),
        n("Add", ["variance", "variance_floor"], ["variance_floored"]),
        n("Sqrt", ["variance_floored"], ["stat_deviation"]),
        n("Concat", ["stat_mean", "stat_deviation"], ["stats3"], axis=2),
        n("Reshape", ["stats3", "stats_shape"], ["stats"]),
        n("Sub", ["stats", mean_stats], ["centred"]),
        n("MatMul", ["centred", proj], ["projected"]),
        n("MatMul", ["projected", spread], ["embeddings"]),
    ]
    graph = helper.make_graph(
        nodes, "speaker_embedding",
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [1, "samples"])],
        [helper.make_tensor_value_info("embeddings", TensorProto.FLOAT, [1, EMBEDDING_SIZE])],
        initializer=inits)
    model = helper.make_model(graph, producer_name="quillvane-model-kit", producer_version="1",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    return model


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--constants", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "trained"))
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    feature_mean = np.load(os.path.join(args.constants, "feature_mean.npy"))
    projection = np.load(os.path.join(args.constants, "projection.npy"))
    if feature_mean.shape != (frontend.FEATURES,) or projection.shape[0] != frontend.FEATURES:
        sys.stderr.write("export: the constants do not match the front end\n")
        return 1
    model = build(feature_mean, projection)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as out:
        out.write(model.SerializeToString())
    return 0


if __name__ == "__main__":
    sys.exit(main())
