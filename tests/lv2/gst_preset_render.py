#!/usr/bin/env python3
"""Renders a WAV file through an LV2 element of GStreamer with one of its
presets, loaded through the GstPreset interface as GStreamer applications load
it, then PROPERTY=VALUE settings on top.

    gst_preset_render.py ELEMENT PRESET FRAMES IN OUT [PROPERTY=VALUE ...]

The pipeline is the one the tests give gst-launch-1.0: 32-bit float into and
out of the element, in buffers of FRAMES frames (0: as wavparse cuts them). Exit 0: rendered. Exit 1: it cannot be.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402


def fail(message):
    print(f"gst_preset_render: {message}", file=sys.stderr)
    sys.exit(1)


def main(argv):
    if len(argv) < 6 or not argv[3].isdigit():
        fail("usage: gst_preset_render.py ELEMENT PRESET FRAMES IN OUT [PROPERTY=VALUE ...]")
    element_name, preset, frames, source, target = argv[1:6]
    Gst.init(None)
    split = "audiobuffersplit name=split ! " if int(frames) > 0 else ""
    pipeline = Gst.parse_launch(
        f"filesrc name=in ! wavparse ! audioconvert ! audio/x-raw,format=F32LE ! {split}"
        f"{element_name} name=effect ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink name=out")
    if split:
        # A fraction of a second: FRAMES at the input's rate, which the tests
        # give as 44100.
        Gst.util_set_object_arg(pipeline.get_by_name("split"), "output-buffer-duration", f"{frames}/44100")
    pipeline.get_by_name("in").set_property("location", source)
    pipeline.get_by_name("out").set_property("location", target)
    effect = pipeline.get_by_name("effect")
    # GStreamer's LV2 elements read their presets when asked for the names
    # (loading one before that fails), and can load one only once the
    # plug-in is instantiated, which waits for the stream's format: the
    # preset and the settings come in just before the first buffer.
    names = effect.get_preset_names()
    if preset not in names:
        fail(f"no preset {preset!r} among {names}")
    # The answer is false (GStreamer 1.22) even when every port is set: the
    # render tells whether the preset took.

    def before_first_buffer(_pad, _info):
        effect.load_preset(preset)
        for setting in argv[6:]:
            name, _, value = setting.partition("=")
            Gst.util_set_object_arg(effect, name, value)
        return Gst.PadProbeReturn.REMOVE

    effect.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, before_first_buffer)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if message.type == Gst.MessageType.ERROR:
        error, debug = message.parse_error()
        fail(f"{error.message} ({debug})")


if __name__ == "__main__":
    main(sys.argv)
