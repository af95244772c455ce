// Renders text with the GnuSpeech articulatory synthesiser (its WebAssembly build), one
// request per line of standard input:
//   {"text": "...", "out": "/path.wav", "voice": {...}, "control": {...}, "trm": {...}}
// "voice", "control" and "trm" override parameters of the male voice file, the control model
// and the tube model by name, so that every request can speak with its own vocal tract,
// glottis and tempo. Prints each written path. An unknown parameter name is an error.
//   node gnuspeech.mjs PACKAGE_DIR < requests.jsonl
import { writeFileSync } from 'fs'
import { createInterface } from 'readline'
import { join } from 'path'
import { pathToFileURL } from 'url'

const packageDir = process.argv[2]
if (!packageDir) {
  console.error('usage: node gnuspeech.mjs PACKAGE_DIR < requests.jsonl')
  process.exit(2)
}
const { default: initializer } = await import(pathToFileURL(join(packageDir, 'wasm', 'gnuspeech.js')).href)
const m = await initializer()
const DIR = '/data/en'
const FILES = { voice: 'voice_male.txt', control: 'trm_control_model.txt', trm: 'trm.txt' }
const original = {}
for (const [kind, file] of Object.entries(FILES)) {
  original[kind] = new TextDecoder().decode(m.FS.readFile(`${DIR}/${file}`))
}

function withValues(content, values) {
  for (const [key, value] of Object.entries(values || {})) {
    const line = new RegExp(`^${key}\\s*=.*$`, 'm')
    if (!line.test(content)) throw new Error(`unknown parameter ${key}`)
    if (typeof value !== 'number' || !Number.isFinite(value)) throw new Error(`${key} is not a number`)
    content = content.replace(line, `${key} = ${value}`)
  }
  return content
}

function cString(s) {
  const bytes = new TextEncoder().encode(s + '\0')
  const p = m._malloc(bytes.length)
  m.HEAPU8.set(bytes, p)
  return p
}

for await (const line of createInterface({ input: process.stdin })) {
  if (!line.trim()) continue
  const request = JSON.parse(line)
  for (const [kind, file] of Object.entries(FILES)) {
    m.FS.writeFile(`${DIR}/${file}`, withValues(original[kind], request[kind]))
  }
  // The text reaches the synthesiser as a C string: nothing in it is interpreted by a shell.
  const args = [request.text, '/out.wav', DIR, '/params.txt'].map(cString)
  try {
    m._GnuSpeech_synthesizeToFile(args[0], args[1], args[2], args[3], 0)
  } finally {
    args.forEach(p => m._free(p))
  }
  writeFileSync(request.out, m.FS.readFile('/out.wav'))
  m.FS.unlink('/out.wav')
  console.log(request.out)
}
