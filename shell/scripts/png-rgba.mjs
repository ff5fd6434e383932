// Decodes an 8-bit RGBA, non-interlaced PNG into its raw pixels (rows top to bottom, straight
// alpha) and writes them to a file: node png-rgba.mjs <in.png> <out.rgba>. The native side
// compiles those pixels in as the default window icon.
import { readFileSync, writeFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

const [input, output] = process.argv.slice(2);
const png = readFileSync(input);
if (png.readUInt32BE(0) !== 0x89504e47) throw new Error(`${input} is not a PNG file`);
let offset = 8;
let width = 0;
let height = 0;
const data = [];
while (offset < png.length) {
  const length = png.readUInt32BE(offset);
  const type = png.toString('latin1', offset + 4, offset + 8);
  const body = png.subarray(offset + 8, offset + 8 + length);
  if (type === 'IHDR') {
    width = body.readUInt32BE(0);
    height = body.readUInt32BE(4);
    const [depth, colour, , , interlace] = body.subarray(8, 13);
    if (depth !== 8 || colour !== 6 || interlace !== 0) {
      throw new Error(`${input} must be 8-bit RGBA without interlacing`);
    }
  } else if (type === 'IDAT') {
    data.push(body);
  }
  offset += 12 + length;
}
const raw = inflateSync(Buffer.concat(data));
const stride = width * 4;
const out = Buffer.alloc(stride * height);
const paeth = (a, b, c) => {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};
for (let y = 0; y < height; y += 1) {
  const filter = raw[y * (stride + 1)];
  const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
  for (let x = 0; x < stride; x += 1) {
    const left = x >= 4 ? out[y * stride + x - 4] : 0;
    const up = y > 0 ? out[(y - 1) * stride + x] : 0;
    const upLeft = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
    const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
    if (predictor === undefined) throw new Error(`unknown PNG filter ${filter}`);
    out[y * stride + x] = (line[x] + predictor) & 0xff;
  }
}
writeFileSync(output, out);
