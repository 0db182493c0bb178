/* The cold floor of a one-shot capture: the least a fresh process has to do for a
 * screenshot file. Connect, one MIT-SHM grab of the root window, one libjpeg-turbo encode
 * (quality 90, float DCT, as Quorbel writes), one write of a new file, exit. No error
 * recovery beyond saying what failed: it is a yardstick, not a tool.
 *
 *   cold_floor OUTPUT.jpg
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <jpeglib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: cold_floor OUTPUT.jpg\n");
        return 64;
    }
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "cold_floor: cannot connect\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    const size_t size = (size_t)width * height * 4;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    unsigned char* pixels = shmat(id, NULL, 0);
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, (uint32_t)id, 0);
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, screen->root, 0, 0, (uint16_t)width, (uint16_t)height, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
        NULL);
    shmctl(id, IPC_RMID, NULL);
    if (!reply) {
        fprintf(stderr, "cold_floor: the grab failed\n");
        return 2;
    }
    free(reply);

    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = NULL;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels + (size_t)cinfo.next_scanline * (size_t)width * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);

    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, out, outSize) != (ssize_t)outSize || close(fd) != 0) {
        perror("cold_floor");
        return 2;
    }
    return 0;
}
