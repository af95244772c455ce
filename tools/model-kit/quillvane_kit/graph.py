"""A small ONNX graph builder whose output is byte-for-byte reproducible.

Node and value names come from a per-graph counter, the producer fields are fixed and no
time stamp or path is ever written, so the same weights always serialise to the same bytes.
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
PRODUCER_NAME = "quillvane-model-kit"
PRODUCER_VERSION = "1"

FLOAT = TensorProto.FLOAT
INT64 = TensorProto.INT64
BOOL = TensorProto.BOOL


class Graph:
    """Collects nodes, initializers, inputs and outputs of one (sub)graph."""

    def __init__(self, name, parent=None):
        self.name = name
        self.nodes = []
        self.initializers = []
        self.inputs = []
        self.outputs = []
        # Subgraphs share their parent's counter so that every name in a model is unique.
        self._counter = parent._counter if parent is not None else [0]

    def _fresh(self, hint):
        self._counter[0] += 1
        return f"{hint}_{self._counter[0]}"

    def input(self, name, elem_type, shape):
        self.inputs.append(helper.make_tensor_value_info(name, elem_type, shape))
        return name

    def output(self, value, name, elem_type, shape=None):
        """Declares `name` as a graph output carrying `value` (renamed through Identity)."""
        if value != name:
            self.nodes.append(helper.make_node("Identity", [value], [name], name=self._fresh("out")))
        self.outputs.append(helper.make_tensor_value_info(name, elem_type, shape))
        return name

    def weight(self, name, array):
        """Adds a named initializer (weights keep their parameter names)."""
        self.initializers.append(numpy_helper.from_array(np.array(array, order="C", copy=True), name))
        return name

    def const(self, value, dtype=np.int64):
        array = np.asarray(value, dtype=dtype)
        return self.weight(self._fresh("const"), array)

    def op(self, op_type, inputs, outputs=1, **attrs):
        names = [self._fresh(op_type.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, list(inputs), names,
                                           name=self._fresh(op_type), **attrs))
        return names[0] if outputs == 1 else names

    def subgraph(self, name):
        return Graph(name, parent=self)

    def proto(self):
        return helper.make_graph(self.nodes, self.name, self.inputs, self.outputs,
                                 initializer=self.initializers)

    def model(self):
        model = helper.make_model(self.proto(), producer_name=PRODUCER_NAME,
                                  producer_version=PRODUCER_VERSION,
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        onnx.checker.check_model(model, full_check=True)
        return model

    # Shorthands for the operators the fixture graphs use.

    def matmul(self, a, b):
        return self.op("MatMul", [a, b])

    def add(self, a, b):
        return self.op("Add", [a, b])

    def sub(self, a, b):
        return self.op("Sub", [a, b])

    def mul(self, a, b):
        return self.op("Mul", [a, b])

    def linear(self, x, w, b=None):
        y = self.matmul(x, w)
        return self.add(y, b) if b is not None else y

    def reshape(self, x, shape):
        return self.op("Reshape", [x, self.const(shape)])

    def transpose(self, x, perm):
        return self.op("Transpose", [x], perm=list(perm))

    def unsqueeze(self, x, axes):
        return self.op("Unsqueeze", [x, self.const(axes)])

    def squeeze(self, x, axes):
        return self.op("Squeeze", [x, self.const(axes)])

    def concat(self, values, axis):
        return self.op("Concat", values, axis=axis)

    def slice(self, x, starts, ends, axes, steps=None):
        args = [x, self._as_tensor(starts), self._as_tensor(ends), self.const(axes)]
        if steps is not None:
            args.append(self.const(steps))
        return self.op("Slice", args)

    def _as_tensor(self, value):
        return value if isinstance(value, str) else self.const(value)

    def dim(self, x, axis):
        """The size of one axis as an int64 tensor of shape [1]."""
        return self.op("Shape", [x], start=axis, end=axis + 1)

    def cast(self, x, to):
        return self.op("Cast", [x], to=to)

    def layer_norm(self, x, scale, bias):
        return self.op("LayerNormalization", [x, scale, bias], axis=-1, epsilon=1e-5)


def rename_value(model, old, new):
    """Renames a graph input or output and every use of it, subgraphs included."""
    def visit(graph):
        for value in list(graph.input) + list(graph.output):
            if value.name == old:
                value.name = new
        for node in graph.node:
            node.input[:] = [new if name == old else name for name in node.input]
            node.output[:] = [new if name == old else name for name in node.output]
            for attr in node.attribute:
                if attr.type == onnx.AttributeProto.GRAPH:
                    visit(attr.g)
    visit(model.graph)
    onnx.checker.check_model(model, full_check=True)
    return model
