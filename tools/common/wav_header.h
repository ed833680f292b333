// libsndfile writes a float WAV's format chunk in 16 bytes, without the
// extension size that every format but PCM is to have; sox and others warn
// of a damaged header on each such file. The header is mended in place
// once the file is written: the format chunk gets its (empty) extension,
// and the peak chunk that follows, which no reader needs, makes room for
// it as a padding chunk. The audio data stays where it is, byte for byte.
#pragma once

#include <cstdint>
#include <vector>

namespace sbhost {

// Mends `header`, the file's first bytes up to and with the data chunk's
// own header; false, and `header` as it was, for any other layout than
// libsndfile's float WAV (RIFF, a 16-byte float format chunk, a peak chunk
// before the data).
bool extend_float_format_chunk(std::vector<std::uint8_t>& header);

// Reads the header of the float WAV file open on `fd`, mends it and writes
// it back; false when it cannot (the file is then as it was, still read by
// every reader of WAV).
bool mend_float_wav(int fd);

}  // namespace sbhost
