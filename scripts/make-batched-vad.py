#!/usr/bin/python3
"""Derives the engine's voice-activity model from the pinned Silero v5 file.

    make-batched-vad.py ORIGINAL.onnx OUTPUT.onnx

The original graph takes one window ([1, 576]: 64 context samples and 512 new ones), a
recurrent state [2, 1, 128] and the sample rate, and picks its 8 kHz or 16 kHz network
with an If node. The derived graph keeps the 16 kHz network only, with the same weights
and the same computations (its probabilities agree with the original's to about 1e-6, the
rounding of sums taken in another order), and takes a batch of T consecutive windows of
one stream:

    input  float [T, 576]     row t: the window's context followed by its 512 samples
    state  float [2, 1, 128]  recurrent state before the first window
    output float [T]          speech probability of each window
    stateN float [2, 1, 128]  recurrent state after the last window

The short-time transform and the convolutional encoder run over the T windows as a batch;
the LSTM runs over them as a sequence of length T, which is what T single-window runs
with the state carried from one to the next compute. One run then does the work of T.
Each convolution is written as the matrix product that ONNX Runtime computes it as (its
input frames unrolled, taps in the same order), so that the product covers the frames of
all T windows at once rather than the 1 to 4 frames of one window: this, not the saving of
runs alone, is what makes the batch cheap.

Needs Debian's python3-onnx and python3-numpy (the system interpreter).
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 16000
# Prefix of the names inside the 16 kHz network of the original file.
PREFIX = "If_0_then_branch__Inline_0__"
CONTEXT = 64
ROW = CONTEXT + 512  # samples per window row: context, then the window


def sixteen_khz_network(model):
    """The branch of the top-level If that the original graph takes at 16 kHz."""
    nodes = {n.op_type: n for n in model.graph.node}
    rate = numpy_helper.to_array(nodes["Constant"].attribute[0].t)
    if nodes["Equal"].input[0] != "sr" or int(rate) != SAMPLE_RATE:
        raise SystemExit("unexpected voice-activity graph: the If does not test sr == 16000")
    branches = {a.name: a.g for a in nodes["If"].attribute}
    return branches["then_branch"]


def walk(graph):
    """Every node of the graph and of the graphs nested in it."""
    for node in graph.node:
        yield node
        for attribute in node.attribute:
            if attribute.type == onnx.AttributeProto.GRAPH:
                yield from walk(attribute.g)


class Network:
    """The original 16 kHz network's constants and nodes, looked up by name."""

    def __init__(self, graph):
        self.values = {}
        self.producers = {}
        for node in walk(graph):
            for output in node.output:
                self.producers[output] = node
            if node.op_type == "Constant":
                self.values[node.output[0]] = numpy_helper.to_array(node.attribute[0].t)

    def node(self, output):
        return self.producers[PREFIX + output]

    def constant(self, name):
        """A constant of the network, computed from the Constant nodes where the original
        builds it with Slice, Concat and Unsqueeze (the LSTM's reordered gate weights)."""
        return self._fold(PREFIX + name)

    def _fold(self, name):
        if name in self.values:
            return self.values[name]
        node = self.producers[name]
        args = [self._fold(i) for i in node.input]
        if node.op_type == "Concat":
            axis = helper.get_attribute_value(node.attribute[0])
            return np.concatenate(args, axis=axis)
        if node.op_type == "Unsqueeze":
            return np.expand_dims(args[0], tuple(int(a) for a in args[1]))
        if node.op_type == "Slice":
            data, starts, ends, axes = args[:4]
            index = [slice(None)] * data.ndim
            for start, end, axis in zip(starts, ends, axes):
                index[int(axis)] = slice(int(start), int(end))
            return data[tuple(index)]
        raise SystemExit(f"cannot fold {node.op_type} ({name})")

    def attributes(self, output):
        return {a.name: helper.get_attribute_value(a) for a in self.node(output).attribute}


def build(net):
    initializers = []
    made = set()

    def constant(name, value):
        if name not in made:
            made.add(name)
            initializers.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def i64(name, values):
        return constant(name, np.array(values, np.int64))

    def weight(name, new_name=None):
        return constant(new_name or name, net.constant(name))

    nodes = []

    def add(op, inputs, output, **attributes):
        nodes.append(helper.make_node(op, inputs, [output], name=output, **attributes))
        return output

    # Short-time transform: reflect-pad each row by 64 samples at its end, cut it into
    # frames that overlap by half, multiply by the Fourier basis, then take the magnitude of
    # the 129 frequency bins: [T, frames, bins].
    pad = net.node("/stft/padding/Pad_output_0")
    if helper.get_attribute_value(pad.attribute[0]) != b"reflect":
        raise SystemExit("unexpected voice-activity graph: the transform's padding is not reflecting")
    if list(net.constant("/stft/padding/Constant_1_output_0")) != [0, 64]:
        raise SystemExit("unexpected voice-activity graph: the transform's padding is not 64 samples at the end")
    padded = ROW + CONTEXT
    x = add("Pad", ["input", i64("pads", [0, 0, 0, CONTEXT])], "padded", mode="reflect")
    conv = net.attributes("/stft/Conv_output_0")
    basis = net.constant("stft.forward_basis_buffer")  # [2 * bins, 1, window]
    window, hop = conv["kernel_shape"][0], conv["strides"][0]
    if window != 2 * hop or padded % hop != 0 or any(conv["pads"]):
        raise SystemExit("unexpected voice-activity graph: the transform's frames do not overlap by half")
    frame_count = padded // hop - 1
    x = add("Reshape", [x, i64("hops_shape", [-1, padded // hop, hop])], "hops")
    # Frame f is hops f and f + 1: one gather instead of two slices and a concatenation.
    frame_hops = i64("frame_hops", [[f, f + 1] for f in range(frame_count)])
    x = add("Gather", [x, frame_hops], "frames", axis=1)  # [T, frames, 2, hop]
    x = add("Reshape", [x, i64("frame_rows_shape", [-1, window])], "frame_rows")
    x = add("MatMul", [x, constant("stft.basis_columns", basis[:, 0, :].T.copy())], "spectrum")
    bins = basis.shape[0] // 2
    # |re + i im| = sqrt(re * re + im * im): square every column, then add each real column
    # to its imaginary one.
    x = add("Mul", [x, x], "spectrum_squared")
    x = add("Reshape", [x, i64("parts_shape", [-1, frame_count, 2, bins])], "parts")
    x = add("ReduceSum", [x, i64("axis_2", [2])], "power", keepdims=0)
    x = add("Sqrt", [x], "magnitude_frames")  # [T, frames, bins]

    # Encoder: four convolutions with ReLU over each window's frames (zero-padded at both
    # ends), each one matrix product: a row per output frame holding the input frames its
    # taps see, gathered in one step (tap-major, then channel, with the weights reordered to
    # match).
    frames = frame_count
    for layer in range(4):
        attributes = net.attributes(f"/encoder/{layer}/reparam_conv/Conv_output_0")
        kernel, stride, pads = attributes["kernel_shape"][0], attributes["strides"][0], attributes["pads"]
        w = net.constant(f"encoder.{layer}.reparam_conv.weight")  # [out, in, kernel]
        out_channels, in_channels = w.shape[0], w.shape[1]
        out_frames = (frames + pads[0] + pads[1] - kernel) // stride + 1
        x = add("Pad", [x, i64(f"encoder_{layer}_pads", [0, pads[0], 0, 0, pads[1], 0])], f"encoder_{layer}_padded")
        taps = i64(f"encoder_{layer}_tap_frames", [[stride * f + k for k in range(kernel)] for f in range(out_frames)])
        x = add("Gather", [x, taps], f"encoder_{layer}_taps", axis=1)  # [T, out_frames, kernel, in]
        x = add("Reshape", [x, i64(f"encoder_{layer}_rows_shape", [-1, kernel * in_channels])], f"encoder_{layer}_rows")
        columns = w.transpose(2, 1, 0).reshape(kernel * in_channels, out_channels).copy()  # row k * in + c
        x = add("Gemm", [x, constant(f"encoder.{layer}.columns", columns), weight(f"encoder.{layer}.reparam_conv.bias")],
                f"encoder_{layer}")
        x = add("Relu", [x], f"encoder_{layer}_relu")
        x = add("Reshape", [x, i64(f"encoder_{layer}_frames", [-1, out_frames, out_channels])], f"encoder_{layer}_out")
        frames = out_frames

    # Decoder: the LSTM over the windows as one sequence ([T, batch 1, 128]), starting
    # from the given state; its last hidden and cell values are the next state.
    lstm_inputs = "/decoder/rnn/"
    hidden = net.attributes(lstm_inputs + "LSTM_output_1")["hidden_size"]
    x = add("Reshape", [x, i64("sequence_shape", [-1, 1, hidden])], "sequence")
    nodes.append(helper.make_node("Split", ["state"], ["h0", "c0"], name="h0_c0", axis=0))  # two equal halves
    lstm = helper.make_node(
        "LSTM",
        [x, weight(lstm_inputs + "Unsqueeze_6_output_0", "lstm.W"), weight(lstm_inputs + "Unsqueeze_7_output_0", "lstm.R"),
         weight(lstm_inputs + "Unsqueeze_8_output_0", "lstm.B"), "", "h0", "c0"],
        ["lstm_y", "lstm_h", "lstm_c"], name="lstm", **net.attributes(lstm_inputs + "LSTM_output_1"))
    nodes.append(lstm)
    add("Concat", ["lstm_h", "lstm_c"], "stateN", axis=0)

    # Per window: ReLU, a 1x1 convolution to one value (a matrix product), sigmoid.
    x = add("Reshape", ["lstm_y", i64("decoder_rows_shape", [-1, hidden])], "decoder_rows")
    x = add("Relu", [x], "decoder_relu")
    head = net.constant("decoder.decoder.2.weight")  # [1, hidden, 1]
    x = add("Gemm", [x, constant("decoder.columns", head[:, :, 0].T.copy()), weight("decoder.decoder.2.bias")],
            "decoder_out")
    x = add("Sigmoid", [x], "probability")
    add("Reshape", [x, i64("output_shape", [-1])], "output")

    inputs = [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, ["T", ROW]),
        helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, hidden]),
    ]
    outputs = [
        helper.make_tensor_value_info("output", TensorProto.FLOAT, ["T"]),
        helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [2, 1, hidden]),
    ]
    return helper.make_graph(nodes, "silero_vad_16k_batched", inputs, outputs, initializer=initializers)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    original = onnx.load(sys.argv[1])
    graph = build(Network(sixteen_khz_network(original)))
    model = helper.make_model(graph, opset_imports=list(original.opset_import), producer_name="quillvane")
    model.ir_version = original.ir_version
    onnx.checker.check_model(model, full_check=True)
    onnx.save(model, sys.argv[2])


if __name__ == "__main__":
    main()
