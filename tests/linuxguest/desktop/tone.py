# Writes the desktop guest's test tone: 2 s of a 1 kHz sine, 48 kHz stereo 16-bit WAV, at half scale.
import math
import struct
import sys
import wave

rate, seconds, frequency, amplitude = 48000, 2, 1000, 16384
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2)
    out.setsampwidth(2)
    out.setframerate(rate)
    frames = bytearray()
    for n in range(rate * seconds):
        sample = int(amplitude * math.sin(2 * math.pi * frequency * n / rate))
        frames += struct.pack("<hh", sample, sample)
    out.writeframes(bytes(frames))
