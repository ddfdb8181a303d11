package corvane.tamberly.fm;

/** A multi-line field: one object per row (stand-in). */
public abstract class MultiLine implements FieldContainer {
  protected Form fm_d;
  protected int id_d;
  protected int row_d;

  protected MultiLine(Form form, int fldId) {
    this(form, fldId, 0);
  }

  protected MultiLine(Form form, int fldId, int row) {
    fm_d = form;
    id_d = fldId;
    row_d = row;
  }

  protected MultiLine rowInstance(int r) {
    return create(r);
  }

  protected abstract MultiLine create(int r);

  protected void registerOffset(int fldId, int offset) {}

  public int row() {
    return row_d;
  }
}
