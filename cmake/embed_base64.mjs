// Writes a C++ source that holds one file's bytes as base64 text in a std::string_view:
// node embed_base64.mjs <file> <source> <namespace> <variable>
// The source is rewritten only when its text changes, so that a rebuild compiles nothing new.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';

const [input, output, namespace, name] = process.argv.slice(2);
const text = readFileSync(input).toString('base64');
const source = `// Generated from ${input}; do not edit.
#include <string_view>

namespace ${namespace} {
extern const std::string_view ${name};
const std::string_view ${name} = "${text}";
}  // namespace ${namespace}
`;
if (!existsSync(output) || readFileSync(output, 'utf8') !== source) writeFileSync(output, source);
