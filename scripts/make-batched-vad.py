#!/usr/bin/python3
"""Derives the engine's voice-activity model from the pinned Silero v5 file.

    make-batched-vad.py ORIGINAL.onnx OUTPUT.onnx

The original graph takes one window ([1, 576]: 64 context samples and 512 new ones), a
recurrent state [2, 1, 128] and the sample rate, and picks its 8 kHz or 16 kHz network
with an If node. The derived graph keeps the 16 kHz network only, with the same weights
and the same operators, and takes a batch of T consecutive windows of one stream:

    input  float [T, 576]     row t: the window's context followed by its 512 samples
    state  float [2, 1, 128]  recurrent state before the first window
    output float [T]          speech probability of each window
    stateN float [2, 1, 128]  recurrent state after the last window

The short-time transform and the convolutional encoder run over the T windows as a batch;
the LSTM runs over them as a sequence of length T, which is what T single-window runs
with the state carried from one to the next compute. One run then does the work of T.

Needs Debian's python3-onnx and python3-numpy (the system interpreter).
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 16000
# Prefix of the names inside the 16 kHz network of the original file.
PREFIX = "If_0_then_branch__Inline_0__"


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

    def constant(name, value):
        initializers.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def weight(name, new_name=None):
        return constant(new_name or name, net.constant(name))

    nodes = []

    def add(op, inputs, output, **attributes):
        nodes.append(helper.make_node(op, inputs, [output], name=output, **attributes))
        return output

    # Short-time transform: reflect-pad each window by 64 samples at its end, a strided
    # convolution with the Fourier basis, then the magnitude of the 129 frequency bins.
    pad = net.node("/stft/padding/Pad_output_0")
    if helper.get_attribute_value(pad.attribute[0]) != b"reflect":
        raise SystemExit("unexpected voice-activity graph: the transform's padding is not reflecting")
    if list(net.constant("/stft/padding/Constant_1_output_0")) != [0, 64]:
        raise SystemExit("unexpected voice-activity graph: the transform's padding is not 64 samples at the end")
    x = add("Pad", ["input", constant("pads", np.array([0, 0, 0, 64], np.int64))], "padded", mode="reflect")
    x = add("Unsqueeze", [x, constant("axis_1", np.array([1], np.int64))], "padded_channel")
    x = add("Conv", [x, weight("stft.forward_basis_buffer")], "spectrum", **net.attributes("/stft/Conv_output_0"))
    bins = net.constant("stft.forward_basis_buffer").shape[0] // 2
    real = add("Slice", [x, constant("real_begin", np.array([0], np.int64)),
                         constant("real_end", np.array([bins], np.int64)), "axis_1"], "real")
    imaginary = add("Slice", [x, constant("imaginary_begin", np.array([bins], np.int64)),
                              constant("imaginary_end", np.array([2 * bins], np.int64)), "axis_1"], "imaginary")
    two = constant("two", np.array(2.0, np.float32))
    x = add("Add", [add("Pow", [real, two], "real_squared"), add("Pow", [imaginary, two], "imaginary_squared")],
            "power")
    x = add("Sqrt", [x], "magnitude")

    # Encoder: four convolutions with ReLU, down to one 128-value frame per window.
    for layer in range(4):
        conv = f"/encoder/{layer}/reparam_conv/Conv_output_0"
        x = add("Conv", [x, weight(f"encoder.{layer}.reparam_conv.weight"), weight(f"encoder.{layer}.reparam_conv.bias")],
                f"encoder_{layer}", **net.attributes(conv))
        x = add("Relu", [x], f"encoder_{layer}_relu")

    # Decoder: the LSTM over the windows as one sequence ([T, batch 1, 128]), starting
    # from the given state; its last hidden and cell values are the next state.
    lstm_inputs = "/decoder/rnn/"
    hidden = net.attributes(lstm_inputs + "LSTM_output_1")["hidden_size"]
    x = add("Reshape", [x, constant("sequence_shape", np.array([-1, 1, hidden], np.int64))], "sequence")
    h0 = add("Slice", ["state", constant("h_begin", np.array([0], np.int64)), constant("h_end", np.array([1], np.int64)),
                       constant("axis_0", np.array([0], np.int64))], "h0")
    c0 = add("Slice", ["state", "h_end", constant("c_end", np.array([2], np.int64)), "axis_0"], "c0")
    lstm = helper.make_node(
        "LSTM",
        [x, weight(lstm_inputs + "Unsqueeze_6_output_0", "lstm.W"), weight(lstm_inputs + "Unsqueeze_7_output_0", "lstm.R"),
         weight(lstm_inputs + "Unsqueeze_8_output_0", "lstm.B"), "", h0, c0],
        ["lstm_y", "lstm_h", "lstm_c"], name="lstm", **net.attributes(lstm_inputs + "LSTM_output_1"))
    nodes.append(lstm)
    add("Concat", ["lstm_h", "lstm_c"], "stateN", axis=0)

    # Per window: ReLU, a 1x1 convolution to one value, sigmoid.
    x = add("Reshape", ["lstm_y", constant("frames_shape", np.array([-1, hidden, 1], np.int64))], "decoder_frames")
    x = add("Relu", [x], "decoder_relu")
    x = add("Conv", [x, weight("decoder.decoder.2.weight"), weight("decoder.decoder.2.bias")], "decoder_conv",
            **net.attributes("/decoder/decoder/2/Conv_output_0"))
    x = add("Sigmoid", [x], "probability")
    add("Reshape", [x, constant("output_shape", np.array([-1], np.int64))], "output")

    inputs = [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, ["T", 576]),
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
