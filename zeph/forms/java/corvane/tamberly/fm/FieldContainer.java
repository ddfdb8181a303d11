package corvane.tamberly.fm;

/** What holds field objects: a form or a row of a multi-line field (stand-in). */
public interface FieldContainer {
  int row();
}
