// relinfo's music in the page: an AudioWorklet at the OPL's own rate playing the stereo 16-bit
// samples the emulated PC renders, as they come. After it has run dry it waits for a short lead
// before it plays again, and it never holds more than a quarter second, so the music stays
// with the picture after a stall.
const LEAD = 2500;    // sample frames, about 50 ms
const LIMIT = 12500;  // about 250 ms

class RelinfoMusic extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];  // Int16Arrays, interleaved left and right
    this.at = 0;       // the next sample of chunks[0]
    this.queued = 0;   // sample frames held
    this.playing = false;
    this.port.onmessage = (event) => this.take(event.data);
  }

  take(samples) {
    this.chunks.push(samples);
    this.queued += samples.length / 2;
    while (this.queued > LIMIT && this.chunks.length > 1) {
      this.queued -= (this.chunks[0].length - this.at) / 2;
      this.chunks.shift();
      this.at = 0;
    }
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (!this.playing && this.queued >= LEAD) this.playing = true;
    for (let i = 0; i < left.length; i++) {
      if (!this.playing || this.chunks.length === 0) {
        this.playing = false;
        left[i] = 0;
        if (right) right[i] = 0;
        continue;
      }
      const chunk = this.chunks[0];
      left[i] = chunk[this.at] / 32768;
      if (right) right[i] = chunk[this.at + 1] / 32768;
      this.at += 2;
      this.queued -= 1;
      if (this.at >= chunk.length) {
        this.chunks.shift();
        this.at = 0;
      }
    }
    return true;
  }
}

registerProcessor('relinfo-music', RelinfoMusic);
