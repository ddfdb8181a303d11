package corvane.tamberly.fm;

/** A field object of the forms library (stand-in). */
public class TimeField extends Field {
  public TimeField(FieldContainer container, int fldId) {
    super(container, fldId);
  }
}
