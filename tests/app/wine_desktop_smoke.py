#!/usr/bin/env python3
"""orvane.exe from the Windows download, driven like a user under Wine.

The zip is unpacked into a fresh Wine prefix on a virtual X display (Xvfb).
The prefix holds what a Korean Windows would: a CJK font for Hangul and a
substitute for the Windows fonts the window's theme names; its drive Z:
(this machine's whole file system) is removed, so the program sees only C:.
Planted there: a Run value and a Startup script that open an advertising
address. The test then

  1. starts orvane.exe and waits for its main window;
  2. clicks the scan button and waits until the scan has ended with the
     purge button armed (findings on screen);
  3. clicks the purge button, answers the question yes, closes the result;
  4. checks the system: the Run value is gone, the script was moved into the
     quarantine beside the program, a backup file was written;
  5. starts orvane.exe alone from a folder like Explorer's view into the zip
     (%TEMP%\Temp1_<zip>\<folder>) and waits for the box saying to unpack
     first; no backup is written there.

Screenshots of each step are saved as PNG files in OUTPUT_FOLDER, for a
person to look at (scan-findings-ko.png is the main window with findings).

Buttons are found on screen by the colours the program paints them: the
scan button's idle face and the armed purge button's pink, on the same row.

usage: wine_desktop_smoke.py ZIP OUTPUT_FOLDER
Exit 0 on success; otherwise 1 with a message naming the failed step.
"""

import ctypes
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

SCREEN_W, SCREEN_H = 1280, 960
SCAN_IDLE = (0x14, 0x21, 0x38)  # the scan button's face when enabled
PURGE_ARMED = (0xFF, 0x00, 0x66)  # the purge button's face once there is something to purge
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "OrvaneDesktopCheck"
SCRIPT_NAME = "adlaunch.vbs"


class Failure(Exception):
    pass


def step(text):
    print(f"-- {text}", flush=True)


# --- the screen -------------------------------------------------------------


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads the X display's pixels through Xlib (no screenshot tool needed)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure(f"cannot open the X display {display}")
        self.root = self.x11.XDefaultRootWindow(self.display)

    def grab(self, x=0, y=0, w=SCREEN_W, h=SCREEN_H):
        """Rows of RGB bytes."""
        image = self.x11.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise Failure("XGetImage failed")
        img = image.contents
        if img.bits_per_pixel != 32:
            raise Failure(f"unexpected screen format: {img.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        stride = img.bytes_per_line
        self.x11.XFree(img.data)
        self.x11.XFree(image)
        rows = []
        for r in range(h):
            bgrx = raw[r * stride:r * stride + 4 * w]
            rgb = bytearray(3 * w)
            rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
            rows.append(bytes(rgb))
        return rows


def save_png(rows, path):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    h, w = len(rows), len(rows[0]) // 3
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def find_face(rows, colour, min_run=12, within=None):
    """Bounding box (x0, y0, x1, y1) of the largest area painted in one
    colour, made of horizontal runs of at least min_run pixels; None when
    there is none. `within` limits the search to a box."""
    x_lo, y_lo, x_hi, y_hi = within or (0, 0, len(rows[0]) // 3, len(rows))
    pixel = bytes(colour)
    run = pixel * min_run
    boxes = []  # [x0, y0, x1, y1, area]
    for y in range(max(0, y_lo), min(len(rows), y_hi)):
        row = rows[y]
        end = min(len(row) // 3, x_hi)
        at = 3 * max(0, x_lo)
        while True:
            at = row.find(run, at, 3 * end)
            if at < 0:
                break
            if at % 3:
                at += 1
                continue
            start = x = at // 3
            while x < end and row[3 * x:3 * x + 3] == pixel:
                x += 1
            at = 3 * x
            for b in boxes:
                if b[3] >= y - 1 and b[0] <= x and start <= b[2]:
                    b[0], b[2], b[3] = min(b[0], start), max(b[2], x), y
                    b[4] += x - start
                    break
            else:
                boxes.append([start, y, x, y, x - start])
    if not boxes:
        return None
    best = max(boxes, key=lambda b: b[4])
    return tuple(best[:4])


def centre(box):
    return ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


# --- Wine and X -------------------------------------------------------------


class Session:
    def __init__(self, work, out):
        self.work, self.out = work, out
        self.env = dict(os.environ)
        self.prefix = os.path.join(work, "prefix")
        self.env.update(HOME=work, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        # A crash ends the program at once instead of waiting in Wine's debugger.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
        self.xvfb = None
        self.program = None

    def start_display(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                      f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"], pass_fds=(write_fd,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n") and time.time() < deadline:
            part = os.read(read_fd, 16)
            if not part:
                break
            number += part
        os.close(read_fd)
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.screen = Screen(self.env["DISPLAY"])

    def run(self, args, timeout=120, check=True):
        try:
            done = subprocess.run(args, env=self.env, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(args)} did not end within {timeout} s")
        if check and done.returncode != 0:
            raise Failure(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        return done

    def wine(self, *args, **kw):
        return self.run(["wine", *args], **kw)

    def windows(self):
        done = self.run(["xdotool", "search", "--onlyvisible", "--name", "."], check=False)
        return set(done.stdout.decode().split())

    def geometry(self, window):
        out = self.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout.decode()
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def shot(self, window, name):
        x, y, w, h = self.geometry(window)
        x, y = max(0, x), max(0, y)
        w, h = min(w, SCREEN_W - x), min(h, SCREEN_H - y)
        path = os.path.join(self.out, name)
        save_png(self.screen.grab(x, y, w, h), path)
        print(f"   screenshot: {path}", flush=True)

    def click(self, point):
        self.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"])
        time.sleep(0.3)
        # Away again, so the button shows its own face rather than its hover look.
        self.run(["xdotool", "mousemove", "2", str(SCREEN_H - 2)])

    def press_return_in(self, window):
        self.run(["xdotool", "windowfocus", "--sync", window], check=False)
        time.sleep(0.3)
        self.run(["xdotool", "key", "Return"])

    def close(self):
        if self.program and self.program.poll() is None:
            subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
            try:
                self.program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.program.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()


def wait_for(what, condition, timeout, interval=0.5):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise Failure(f"{what}: not within {timeout} s")


def prepare_prefix(s, zip_path):
    step("a fresh Wine prefix")
    s.run(["wineboot", "-i"], timeout=300)
    s.run(["wineserver", "-w"], timeout=300)
    drive_c = os.path.join(s.prefix, "drive_c")

    # Fonts as on a Korean Windows: Wine's own (Tahoma and friends) and a
    # Hangul font in C:\windows\Fonts; the faces the theme names (Segoe UI,
    # Malgun Gothic, which Wine lacks) resolve to the Hangul font.
    fonts = os.path.join(drive_c, "windows", "Fonts")
    os.makedirs(fonts, exist_ok=True)
    for f in glob.glob("/usr/share/wine/fonts/*.ttf") + glob.glob("/usr/share/fonts/opentype/noto/NotoSansCJK-*.ttc"):
        shutil.copy(f, fonts)
    if not glob.glob(os.path.join(fonts, "NotoSansCJK-Regular.ttc")):
        raise Failure("no Hangul font (fonts-noto-cjk) to put into the prefix")
    for face in ("Segoe UI", "맑은 고딕", "Malgun Gothic", "Segoe UI Emoji", "Segoe UI Symbol"):
        s.wine("reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", face, "/t", "REG_SZ", "/d",
               "Noto Sans CJK KR", "/f")

    # Only C: is left: Z: would let the drive search wander over this machine.
    for link in glob.glob(os.path.join(s.prefix, "dosdevices", "*")):
        if os.path.basename(link) != "c:":
            os.remove(link)

    step("the download unpacked into C:\\")
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        top = names[0].split("/")[0]
        for needed in ("orvane.exe", "orvane-scan.exe", "resources/signatures.json", "README.txt"):
            if f"{top}/{needed}" not in names:
                raise Failure(f"the zip lacks {top}/{needed}")
        z.extractall(drive_c)
    folder = os.path.join(drive_c, top)

    step("planting a Run value and a Startup script")
    s.wine("reg", "add", RUN_KEY, "/v", RUN_VALUE, "/t", "REG_SZ", "/d",
           "cmd.exe /c start https://pop.adnet.example/landing", "/f")
    users = [u for u in glob.glob(os.path.join(drive_c, "users", "*")) if os.path.basename(u) != "Public"]
    if len(users) != 1:
        raise Failure(f"expected one user profile in the prefix, found {users}")
    # Wine's prefix spells the folder "StartUp"; Wine finds names whatever
    # their case, this file system does not, so an existing folder is used
    # as it is spelled (a second one in another case would stay unseen).
    programs = os.path.join(users[0], "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
    os.makedirs(programs, exist_ok=True)
    spelled = [n for n in os.listdir(programs) if n.lower() == "startup"]
    startup = os.path.join(programs, spelled[0] if spelled else "Startup")
    os.makedirs(startup, exist_ok=True)
    script = os.path.join(startup, SCRIPT_NAME)
    with open(script, "w", newline="\r\n") as f:
        f.write('CreateObject("WScript.Shell").Run "https://ads.adnet.example/"\n')
    return top, folder, script


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    zip_path, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "*.png")):
        os.remove(old)
    work = tempfile.mkdtemp(prefix="orvane-desktop-")
    s = Session(work, out)
    try:
        s.start_display()
        top, folder, script = prepare_prefix(s, zip_path)

        step("starting orvane.exe")
        before = s.windows()
        # Started in its own folder, as Explorer starts it: the drive
        # selection judges a command without a folder (cmd.exe ...) by the
        # current folder, which must lie on C:, the prefix's only drive.
        # What Wine and Qt say lands in a file, shown should the program end
        # early; a program that ends at once is started a second time, once,
        # saying so, since Wine itself has been seen to fail a start.
        log_path = os.path.join(work, "orvane-stderr.txt")
        starts = []

        def start_program():
            log = open(log_path, "ab")
            s.program = subprocess.Popen(["wine", f"C:\\{top}\\orvane.exe"], env=s.env, cwd=folder,
                                         stdout=log, stderr=log)
            log.close()
            starts.append(time.time())

        def said():
            with open(log_path, "rb") as f:
                text = f.read()[-4000:].decode("utf-8", "replace").strip()
            return text or "(nothing on its standard output or error)"

        start_program()

        def main_window():
            if s.program.poll() is not None:
                code = s.program.returncode
                if len(starts) == 1 and time.time() - starts[0] < 60:
                    print(f"   orvane.exe ended at start with exit code {code}; it said:\n{said()}\n"
                          "   starting it once more", flush=True)
                    start_program()
                    return None
                raise Failure(f"orvane.exe ended at start with exit code {code}; it said:\n{said()}")
            for w in s.windows() - before:
                x, y, width, height = s.geometry(w)
                if width >= 900 and height >= 600:
                    return w
            return None

        window = wait_for("the main window", main_window, 120)
        x0, y0, w0, h0 = s.geometry(window)
        box = (x0, y0, x0 + w0, y0 + h0)
        scan = wait_for("the scan button, idle", lambda: find_face(s.screen.grab(), SCAN_IDLE, within=box), 60)
        s.shot(window, "started-ko.png")

        step("scanning")
        s.click(centre(scan))
        row = (scan[2], scan[1] - 4, box[2], scan[3] + 5)  # right of the scan button, same row

        def scan_ended():
            if s.program.poll() is not None:
                raise Failure(f"orvane.exe ended during the scan with exit code {s.program.returncode}")
            rows = s.screen.grab()
            purge = find_face(rows, PURGE_ARMED, within=row)
            return purge if purge and find_face(rows, SCAN_IDLE, within=box) else None

        purge = wait_for("a scan that ends with the purge button armed", scan_ended, 300, interval=1)
        s.shot(window, "scan-findings-ko.png")

        step("purging")
        known = s.windows()
        s.click(centre(purge))
        question = wait_for("the purge question", lambda: next(iter(s.windows() - known), None), 30)
        s.shot(question, "purge-question-ko.png")
        s.press_return_in(question)
        wait_for("the question to close", lambda: question not in s.windows(), 30)
        result = wait_for("the purge result", lambda: next(iter(s.windows() - known), None), 120)
        s.shot(result, "purge-result-ko.png")
        s.press_return_in(result)
        wait_for("the result box to close", lambda: result not in s.windows(), 30)
        time.sleep(1)
        s.shot(window, "after-purge-ko.png")

        step("checking the system")
        left = s.wine("reg", "query", RUN_KEY, "/v", RUN_VALUE, check=False)
        if left.returncode == 0:
            raise Failure(f"the Run value {RUN_VALUE} is still there after the purge")
        if os.path.exists(script):
            raise Failure(f"the Startup script {script} is still there after the purge")
        # Quarantined names start with the purge's time stamp.
        quarantined = glob.glob(os.path.join(folder, "backup_logs", "quarantine", "**", "*" + SCRIPT_NAME + "*"),
                                recursive=True)
        if not quarantined:
            raise Failure("the Startup script is not in the quarantine beside the program")
        backups = [p for p in glob.glob(os.path.join(folder, "backup_logs", "*")) if os.path.isfile(p)]
        if not backups:
            raise Failure("no backup file beside the program")
        for b in backups:
            with open(b, "rb") as f:
                data = f.read()
            if RUN_VALUE.encode() in data:
                break
        else:
            raise Failure(f"no backup file names the purged Run value: {backups}")
        print("desktop program under Wine: started, scanned, purged the planted Run value and Startup script")

        step("starting orvane.exe as Explorer starts it from inside the zip")
        # Explorer runs a program of an unopened zip from a folder in the
        # temporary folder named after the zip, without the files beside it.
        s.program.kill()
        s.program.wait(timeout=30)
        s.run(["wineserver", "-w"], timeout=120)
        temp = s.wine("cmd", "/c", "echo %TEMP%").stdout.decode(errors="replace").strip()
        temp_host = s.run(["winepath", "-u", temp]).stdout.decode().strip()
        zip_name = os.path.basename(zip_path)
        view = os.path.join(temp_host, f"Temp1_{zip_name}", top)
        os.makedirs(view, exist_ok=True)
        shutil.copy(os.path.join(folder, "orvane.exe"), view)
        before = s.windows()
        s.program = subprocess.Popen(["wine", f"{temp}\\Temp1_{zip_name}\\{top}\\orvane.exe"], env=s.env, cwd=view,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def unpack_box():
            if s.program.poll() is not None:
                raise Failure(f"orvane.exe started from the zip's folder ended with exit code {s.program.returncode}")
            for w in s.windows() - before:
                name = s.run(["xdotool", "getwindowname", w], check=False).stdout.decode(errors="replace")
                if "압축을 먼저 푸세요" in name:
                    return w
            return None

        box = wait_for("the window saying to unpack first", unpack_box, 120)
        s.shot(box, "zip-view-unpack-first-ko.png")
        s.press_return_in(box)
        wait_for("the box to close", lambda: box not in s.windows(), 30)
        if glob.glob(os.path.join(view, "backup_logs", "*.json")):
            raise Failure(f"backups were written into the zip's temporary folder {view}")
        print("desktop program under Wine: started from the zip's folder, it says to unpack first")
        return 0
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        s.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
