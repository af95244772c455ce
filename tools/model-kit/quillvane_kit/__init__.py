"""Quillvane model kit: seeded fixture models, their tokenizer and configuration files.

Modules:
  graph        small deterministic ONNX graph builder
  vocab        the vocabulary and the tokenizer.bin writer/reader
  params       architecture tables and seeded weights (shared with the numpy reference)
  nonstreaming encoder and merged decoder graphs of the non-streaming architectures
  streaming    frontend, encoder, adapter, cross K/V and decoder graphs of the streaming ones
  catalog      every model directory the kit writes, the defective variants included
  layers       graph pieces shared by the models (attention, position code, decoder)
  audio        WAV and raw float reading, WAV writing
"""

KIT_VERSION = 1
