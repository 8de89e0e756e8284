#!/usr/bin/env python3
"""The front end of make run on a terminal: reads the shell's lines with
line editing and history and passes each whole line through a pipe to the
image, which runs in a session of its own, off the terminal. The shell
(VELTRANE_FRONT_END set) writes a byte 0x1E each time it waits for a line;
only then is the prompt shown, and what was typed ahead is shown after it
and runs. Ctrl-D on an empty line ends the input; Ctrl-C stops the run.

    line-editor.py TRANSCRIPT INTERRUPTED_FLAG HISTORY COMMAND...

Everything the image writes goes to the terminal and to TRANSCRIPT; after
Ctrl-C the file INTERRUPTED_FLAG is made. Exits with the command's code."""
import os
import readline
import signal
import subprocess
import sys
import termios
import threading

READY = b"\x1e"
PROMPT = "> "


class Ended(Exception):
    """The image ended while a line was being read."""


reading = False


def on_end(signum, frame):
    if reading:
        raise Ended()


def main():
    global reading
    transcript_path, interrupted_flag, history = sys.argv[1:4]
    command = sys.argv[4:]
    try:
        readline.read_history_file(history)
    except OSError:
        pass
    readline.set_history_length(1000)
    env = dict(os.environ, VELTRANE_FRONT_END="1")
    image = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             env=env, start_new_session=True)
    ready = threading.Semaphore(0)
    ended = threading.Event()

    def copy_output():
        with open(transcript_path, "wb") as transcript:
            while True:
                chunk = os.read(image.stdout.fileno(), 4096)
                if not chunk:
                    break
                # What came before a request for a line is shown before its prompt.
                pieces = chunk.split(READY)
                for i, piece in enumerate(pieces):
                    transcript.write(piece)
                    transcript.flush()
                    os.write(sys.stdout.fileno(), piece)
                    if i + 1 < len(pieces):
                        ready.release()
        ended.set()
        ready.release()
        os.kill(os.getpid(), signal.SIGUSR1)

    signal.signal(signal.SIGUSR1, on_end)
    reader = threading.Thread(target=copy_output, daemon=True)
    reader.start()
    tty = sys.stdin.fileno()
    saved = termios.tcgetattr(tty)
    # The line editor shows what it reads only when the terminal echoes
    # (as make run may have switched echo off while it built).
    editing = list(saved)
    editing[3] |= termios.ECHO
    quiet = list(saved)
    quiet[3] &= ~termios.ECHO
    try:
        while True:
            # What is typed while a command runs stays in the terminal's
            # queue unshown, and comes out after the next prompt.
            termios.tcsetattr(tty, termios.TCSANOW, quiet)
            ready.acquire()
            termios.tcsetattr(tty, termios.TCSANOW, editing)
            if ended.is_set():
                break
            reading = True
            try:
                line = input(PROMPT)
            except EOFError:
                print()
                image.stdin.close()
                break
            except Ended:
                print()
                break
            finally:
                reading = False
            try:
                image.stdin.write(line.encode("cp1252", "replace") + b"\n")
                image.stdin.flush()
            except BrokenPipeError:
                break
    except KeyboardInterrupt:
        termios.tcsetattr(tty, termios.TCSANOW, saved)
        print("^C")
        open(interrupted_flag, "w").close()
        os.killpg(image.pid, signal.SIGTERM)
    finally:
        termios.tcsetattr(tty, termios.TCSANOW, saved)
        try:
            readline.write_history_file(history)
        except OSError:
            pass
    code = image.wait()
    reader.join(10)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
