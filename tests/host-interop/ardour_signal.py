"""Sample files for the Ardour render test, written and read bit for bit.

  ardour_signal.py input FILE FRAMES LEAD [SCALE]
      a stereo test signal whose first LEAD frames hold the constant LEVEL,
      so that a carrier shows in them unmixed with the signal; after them
      the signal times SCALE (default 1), for takes of other loudness
  ardour_signal.py constant FILE FRAMES
      FRAMES stereo frames of LEVEL
  ardour_signal.py split FILE LEFT RIGHT
      the two channels of a stereo FILE as two mono files
  ardour_signal.py offset CARRIER EXPORT LEAD
      prints the one frame of CARRIER from which its frames equal the first
      LEAD frames of EXPORT, bit for bit; fails when there is none or more

Files are 32-bit float WAV. sox is not used for them: it converts every
sample to a 32-bit integer and back, which loses the low bits of quiet
samples.
"""
import array
import math
import struct
import sys

LEVEL = 0.5
RATE = 44100
IEEE_FLOAT = 3
EXTENSIBLE = 0xFFFE  # a header that names its sample format further on


def write_wav(path, channels, payload):
    """`payload`: interleaved little-endian 32-bit floats"""
    header = struct.pack("<4sI4s4sIHHIIHHH4sI", b"RIFF", 38 + len(payload), b"WAVE", b"fmt ", 18, IEEE_FLOAT,
                         channels, RATE, RATE * channels * 4, channels * 4, 32, 0, b"data", len(payload))
    with open(path, "wb") as file:
        file.write(header + payload)


def floats(samples):
    data = array.array("f", samples)
    if sys.byteorder != "little":
        data.byteswap()
    return data.tobytes()


def read_wav(path):
    """(channels, interleaved samples as bytes, little-endian floats)"""
    with open(path, "rb") as file:
        content = file.read()
    if content[0:4] != b"RIFF" or content[8:12] != b"WAVE":
        sys.exit(f"{path} is not a WAV file")
    channels = None
    position = 12
    while position + 8 <= len(content):
        name, size = struct.unpack_from("<4sI", content, position)
        body = content[position + 8:position + 8 + size]
        if name == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == EXTENSIBLE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]  # the sub-format's leading code
            if tag != IEEE_FLOAT or bits != 32:
                sys.exit(f"{path} does not hold 32-bit float samples")
        elif name == b"data":
            if channels is None:
                sys.exit(f"{path} has no format before its samples")
            return channels, body
        position += 8 + size + (size & 1)
    sys.exit(f"{path} holds no samples")


def test_signal(frames, lead, scale):
    samples = []
    state = 0x2545F491
    for i in range(frames):
        if i < lead:
            samples += [LEVEL, LEVEL]
            continue
        t = i / RATE
        noise = []
        for _ in range(2):
            # xorshift32: quiet noise that reaches every bit of the mantissa.
            state ^= (state << 13) & 0xFFFFFFFF
            state ^= state >> 17
            state ^= (state << 5) & 0xFFFFFFFF
            noise.append(state / 4294967296.0 * 2.0 - 1.0)
        left = 0.3 * math.sin(2 * math.pi * 440 * t) + 0.1 * math.sin(2 * math.pi * 3150 * t) + 0.05 * noise[0]
        right = 0.25 * math.sin(2 * math.pi * 660 * t) + 0.01 * noise[1]
        samples += [scale * left, scale * right]
    return samples


def main(argv):
    command = argv[1]
    if command == "input":
        scale = float(argv[5]) if len(argv) > 5 else 1.0
        write_wav(argv[2], 2, floats(test_signal(int(argv[3]), int(argv[4]), scale)))
    elif command == "constant":
        write_wav(argv[2], 2, floats([LEVEL] * (2 * int(argv[3]))))
    elif command == "split":
        channels, data = read_wav(argv[2])
        if channels != 2:
            sys.exit(f"{argv[2]} is not stereo")
        for channel, path in enumerate(argv[3:5]):
            write_wav(path, 1, b"".join(data[i:i + 4] for i in range(channel * 4, len(data), 8)))
    elif command == "offset":
        carrier_channels, carrier = read_wav(argv[2])
        export_channels, export = read_wav(argv[3])
        frame_bytes = 4 * carrier_channels
        pattern = export[:int(argv[4]) * frame_bytes]
        if carrier_channels != export_channels or len(pattern) < int(argv[4]) * frame_bytes:
            sys.exit(f"{argv[3]} is too short or has other channels than {argv[2]}")
        found = []
        start = carrier.find(pattern)
        while start >= 0:
            if start % frame_bytes == 0:
                found.append(start // frame_bytes)
            start = carrier.find(pattern, start + 1)
        if len(found) != 1:
            sys.exit(f"the carrier matches the export's first frames at {len(found)} offsets {found[:5]}, wanted one")
        print(found[0])
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
