// File bytes answered by a command, turned into an object address the caller owns.

export function imageType(path: string): string {
  const clean = path.split(/[?#]/)[0];
  const dot = clean.lastIndexOf(".");
  const extension = dot < 0 ? "" : clean.slice(dot + 1).toLowerCase();
  switch (extension) {
    case "mp4":
    case "m4v":
      return "video/mp4";
    case "mov":
      return "video/quicktime";
    case "webm":
      return "video/webm";
    case "jpg":
    case "jpeg":
      return "image/jpeg";
    case "gif":
      return "image/gif";
    case "webp":
      return "image/webp";
    case "heic":
      return "image/heic";
    case "avif":
      return "image/avif";
    case "bmp":
      return "image/bmp";
    default:
      return "image/png";
  }
}

export function svgOr(name: string, extensions: string[], otherwise: string): string {
  const lower = name.toLowerCase();
  return extensions.some((extension) => lower.endsWith(extension)) ? "image/svg+xml" : otherwise;
}

/** Bytes travel as a JSON array of numbers; the caller revokes the address. */
export function bytesUrl(bytes: unknown, type: string): string {
  let data: Uint8Array<ArrayBuffer>;
  if (bytes instanceof ArrayBuffer) data = new Uint8Array(bytes);
  else if (bytes instanceof Uint8Array) data = new Uint8Array(bytes);
  else if (Array.isArray(bytes)) data = Uint8Array.from(bytes as number[]);
  else throw new Error("the answer holds no file bytes");
  return URL.createObjectURL(new Blob([data], { type }));
}
