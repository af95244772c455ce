#!/usr/bin/python3
"""Writes the small ONNX models used by the inference toolkit tests into OUTPUT_DIR.

add3.onnx            three float inputs a, b, c of shape [1, 3]; output sum = a + b + c
vad-probe.onnx       the voice-activity model's interface (input [T, 576], state ->
                     output [T], stateN); output = the first sample of each input row (the
                     oldest context sample), stateN = state + T, so tests see what the
                     model was given and how many windows it ran
vad-wrong-input.onnx the same interface but an input of [T, 600]: every run with
                     576-sample rows fails
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def add3():
    inputs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, [1, 3]) for n in "abc"]
    output = helper.make_tensor_value_info("sum", TensorProto.FLOAT, [1, 3])
    nodes = [helper.make_node("Add", ["a", "b"], ["ab"]), helper.make_node("Add", ["ab", "c"], ["sum"])]
    return helper.make_graph(nodes, "add3", inputs, [output])


def vad_like(name, input_length, body):
    inputs = [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, ["T", input_length]),
        helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, 128]),
    ]
    outputs = [
        helper.make_tensor_value_info("output", TensorProto.FLOAT, ["T"]),
        helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [2, 1, 128]),
    ]
    nodes, initializers = body()
    return helper.make_graph(nodes, name, inputs, outputs, initializer=initializers)


def probe_body():
    initializers = [
        helper.make_tensor("starts", TensorProto.INT64, [1], [0]),
        helper.make_tensor("ends", TensorProto.INT64, [1], [1]),
        helper.make_tensor("axes", TensorProto.INT64, [1], [1]),
        helper.make_tensor("flat", TensorProto.INT64, [1], [-1]),
        helper.make_tensor("rows_axis", TensorProto.INT64, [], [0]),
    ]
    nodes = [
        helper.make_node("Slice", ["input", "starts", "ends", "axes"], ["first_samples"]),
        helper.make_node("Reshape", ["first_samples", "flat"], ["output"]),
        helper.make_node("Shape", ["input"], ["input_shape"]),
        helper.make_node("Gather", ["input_shape", "rows_axis"], ["row_count"]),
        helper.make_node("Cast", ["row_count"], ["rows"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["state", "rows"], ["stateN"]),
    ]
    return nodes, initializers


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    save(add3(), os.path.join(out_dir, "add3.onnx"))
    save(vad_like("vad_probe", 576, probe_body), os.path.join(out_dir, "vad-probe.onnx"))
    save(vad_like("vad_wrong_input", 600, probe_body), os.path.join(out_dir, "vad-wrong-input.onnx"))


if __name__ == "__main__":
    main()
